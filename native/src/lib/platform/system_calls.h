// The system calls the platform layer makes, each reached through one entry of one table, so
// that a test can make a single call answer as a file system, a kernel or a system without
// rights would (a refused unnamed file, a rename without its no-replace flag, a full disk in the
// middle of a copy, no descriptors left, no watches left) and see the code take its other road.
//
// Every entry is the real call unless a test has put an OverrideCall in its place; calling one
// costs one load and one indirect call. The entries take the real calls' arguments, and answer
// as they do: -1 (or null) with errno set on failure.
//
// An override is for tests only. It is installed and removed with release and acquire order,
// so a thread that calls an entry while an override comes or goes sees one of the two whole;
// but what the test's replacement reads must be set before it is installed, and it should be
// installed before the threads that use it start (and removed after they end) so that every
// call of the case meets it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quillo::platform {

template <class F>
class OverrideCall;

// One entry: the call in use, and the real one, which a replacement may pass on to.
template <class F>
class SystemCall;

template <class R, class... A>
class SystemCall<R(A...)> {
 public:
  using Function = R(A...);
  // Not explicit: the table is written as a list of the real functions.
  constexpr SystemCall(Function* real) : real(real), current_(real) {}
  SystemCall(const SystemCall&) = delete;
  SystemCall& operator=(const SystemCall&) = delete;

  R operator()(A... args) const { return current_.load(std::memory_order_acquire)(args...); }

  Function* const real;

 private:
  template <class G>
  friend class OverrideCall;
  std::atomic<Function*> current_;
};

struct SystemCalls {
  // Files and folders. `openat` stands for open too (AT_FDCWD); `openat2` is the kernel's call,
  // which answers ENOSYS where it is missing.
  SystemCall<int(int dir, const char* path, int flags, mode_t mode)> openat;
  SystemCall<long(int dir, const char* path, struct open_how* how, size_t size)> openat2;
  SystemCall<int(int fd)> close;
  SystemCall<int(int fd, int lowest)> dup_cloexec;  // fcntl F_DUPFD_CLOEXEC
  SystemCall<ssize_t(int fd, void* data, size_t size)> read;
  SystemCall<ssize_t(int fd, void* data, size_t size, off_t offset)> pread;
  SystemCall<ssize_t(int fd, const void* data, size_t size)> write;
  SystemCall<off_t(int fd, off_t offset, int whence)> lseek;
  SystemCall<int(int fd, off_t size)> ftruncate;
  SystemCall<int(int fd, struct stat* st)> fstat;
  SystemCall<int(int dir, const char* path, struct stat* st, int flags)> fstatat;
  SystemCall<int(int dir, const char* path, int flags, unsigned mask, struct statx* sx)> statx;
  SystemCall<int(int dir, const char* path, mode_t mode)> mkdirat;
  SystemCall<int(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)>
      renameat2;
  SystemCall<int(int from_dir, const char* from, int to_dir, const char* to, int flags)> linkat;
  SystemCall<int(int dir, const char* path, int flags)> unlinkat;
  SystemCall<int(char* pattern, int flags)> mkostemp;
  SystemCall<int(int fd)> fsync;
  SystemCall<int(int fd)> syncfs;
  SystemCall<int(const char* path, mode_t mode)> chmod;
  SystemCall<int(int fd, mode_t mode)> fchmod;
  SystemCall<int(int fd, const struct timespec times[2])> futimens;
  SystemCall<ssize_t(int fd, char* names, size_t size)> flistxattr;
  SystemCall<ssize_t(int fd, const char* name, void* value, size_t size)> fgetxattr;
  SystemCall<int(int fd, const char* name, const void* value, size_t size, int flags)> fsetxattr;
  // Listing a folder.
  SystemCall<DIR*(int fd)> fdopendir;
  SystemCall<struct dirent*(DIR* dir)> readdir;
  SystemCall<int(DIR* dir)> closedir;
  // Watching.
  SystemCall<int(int flags)> inotify_init1;
  SystemCall<int(int fd, const char* path, uint32_t mask)> inotify_add_watch;
  SystemCall<int(int fd, int wd)> inotify_rm_watch;
  // Randomness.
  SystemCall<ssize_t(void* data, size_t size, unsigned flags)> getrandom;
};

// The table every call in the platform layer goes through.
extern SystemCalls sys;

// Puts `replacement` in place of one entry of `sys` for the lifetime of the object, then puts
// back what was there. Tests only; see the top of this file for when to install one.
template <class F>
class OverrideCall {
 public:
  OverrideCall(SystemCall<F>& call, F* replacement)
      : call_(call), previous_(call.current_.exchange(replacement, std::memory_order_acq_rel)) {}
  ~OverrideCall() { call_.current_.store(previous_, std::memory_order_release); }
  OverrideCall(const OverrideCall&) = delete;
  OverrideCall& operator=(const OverrideCall&) = delete;

 private:
  SystemCall<F>& call_;
  F* previous_;
};

}  // namespace quillo::platform
