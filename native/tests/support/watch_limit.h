// The system's limit of watched folders, met at a chosen count for one test's scope: the
// notifier's calls to add a watch go through the platform's table of system calls, and here
// one that would place a new watch past the count is refused as the kernel refuses it (ENOSPC),
// while a folder already watched keeps its watch. Watches are counted as the kernel holds them,
// so one freed by the kernel (its folder deleted) makes room at once.
#pragma once

#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>

#include "lib/platform/system_calls.h"

namespace quillo::testing {

class ScopedWatchLimit {
 public:
  explicit ScopedWatchLimit(size_t watches)
      : previous_(limit().exchange(watches)), call_(platform::sys.inotify_add_watch, &add_watch) {}
  ~ScopedWatchLimit() { limit().store(previous_); }
  ScopedWatchLimit(const ScopedWatchLimit&) = delete;
  ScopedWatchLimit& operator=(const ScopedWatchLimit&) = delete;

 private:
  static std::atomic<size_t>& limit() {
    static std::atomic<size_t> watches{0};
    return watches;
  }

  // The inodes the inotify instance `fd` watches, as the kernel lists them.
  static std::multiset<uint64_t> watched_inodes(int fd) {
    std::multiset<uint64_t> inodes;
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string line;
    while (std::getline(info, line)) {
      unsigned long long ino = 0;
      int wd = 0;
      if (sscanf(line.c_str(), "inotify wd:%x ino:%llx", &wd, &ino) == 2) inodes.insert(ino);
    }
    return inodes;
  }

  static int add_watch(int fd, const char* path, uint32_t mask) {
    const std::multiset<uint64_t> inodes = watched_inodes(fd);
    if (inodes.size() >= limit().load()) {
      struct stat st {};
      const int looked = (mask & IN_DONT_FOLLOW) ? ::lstat(path, &st) : ::stat(path, &st);
      if (looked != 0 || inodes.count(st.st_ino) == 0) {
        errno = ENOSPC;
        return -1;
      }
    }
    return platform::sys.inotify_add_watch.real(fd, path, mask);
  }

  size_t previous_;
  platform::OverrideCall<int(int, const char*, uint32_t)> call_;
};

}  // namespace quillo::testing
