#include "lib/app/legacy_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/platform/data_folder.h"
#include "lib/platform/unicode.h"

namespace quillo::app {
namespace {

// Temporary copies carry this prefix; they never match a name the program uses, and a leftover
// from an interrupted earlier copy is recognised and removed by the next copy.
constexpr std::string_view kPartialPrefix = ".legacy-copy-";

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies source to a fresh temporary file in `folder` and renames it to `target`, never
// replacing an existing target. On any failure the temporary file is removed and the target
// is left as it was.
bool copy_file_atomically(const std::string& source, const std::string& folder,
                          const std::string& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  std::string temp = folder + "/" + std::string(kPartialPrefix) + "XXXXXX";
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) return false;

  bool ok = true;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!write_all(out.get(), buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ok = ok && ::fchmod(out.get(), st.st_mode & 07777) == 0;
  // The data must be on disk before the name is, or a crash could leave an empty file under the
  // real name.
  ok = ok && ::fsync(out.get()) == 0;
  ok = ::close(out.release()) == 0 && ok;

  if (ok) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      // Some file systems cannot refuse to replace; the target was checked just before.
      ok = errno == EINVAL && !exists(target) && ::rename(temp.c_str(), target.c_str()) == 0;
    }
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void remove_leftover_partials(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, kPartialPrefix.size()) == kPartialPrefix) {
      ::unlink((folder + "/" + std::string(name)).c_str());
    }
  }
  ::closedir(dir);
}

struct PlannedCopy {
  std::string source;
  std::string target;
};

}  // namespace

void copy_legacy_data(const std::string& data_folder) {
  namespace fs = std::filesystem;
  std::string folder = data_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const fs::path data(folder);
  if (!data.has_parent_path() || data.parent_path() == data) return;

  const std::string legacy = (data.parent_path() / kLegacyFolderName).string();
  const std::string database = (data / platform::kDatabaseFileName).string();
  if (exists(database)) return;
  if (!is_directory(legacy)) return;

  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec || !is_directory(folder)) return;

  DIR* dir = ::opendir(legacy.c_str());
  if (dir == nullptr) return;
  std::vector<PlannedCopy> others;
  std::vector<PlannedCopy> database_copies;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string source = legacy + "/" + name;
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string target_name =
        replace_all(platform::lossy_utf8(name), kLegacyDatabaseName, platform::kDatabaseFileName);
    PlannedCopy copy{source, (data / target_name).string()};
    (copy.target == database ? database_copies : others).push_back(std::move(copy));
  }
  ::closedir(dir);

  remove_leftover_partials(folder);
  for (const auto* list : {&others, &database_copies}) {
    for (const PlannedCopy& copy : *list) {
      if (exists(copy.target)) continue;
      copy_file_atomically(copy.source, folder, copy.target);
    }
  }
}

}  // namespace quillo::app
