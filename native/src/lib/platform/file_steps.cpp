#include "lib/platform/file_steps.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/platform/fd_io.h"
#include "lib/platform/os_error.h"

namespace quillo::platform {
namespace {

Error errno_error(int code) { return make_error(os_error_text(code)); }

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to `size` bytes, fewer only at the end of the file; -1 with errno on failure.
ssize_t read_full(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// A no-replace rename where the file system lacks the flag: a hard link is refused for an
// existing target just the same. For a moment the file has both names; the one left over
// after a crash there is a second name of the same file, not a copy.
// Answers 0 or the errno of the failing call.
int link_then_unlink(const std::string& source, const std::string& target) {
  if (::link(source.c_str(), target.c_str()) != 0) return errno;
  if (::unlink(source.c_str()) != 0) {
    const int err = errno;
    ::unlink(target.c_str());
    return err;
  }
  return 0;
}

constexpr size_t kCopyChunk = 1 << 16;

// Opens `source` into `in` and reads its status into `st`. Only a regular file's contents are
// the file; a folder or a pipe is refused, not read. Returns 0 or the errno.
int open_regular_file(const std::string& source, Fd& in, struct stat& st) {
  in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) return errno;
  if (::fstat(in.fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  return 0;
}

// Copies everything `from` holds from its current offset into `to`. Returns 0 or the errno.
int copy_contents(int from, int to) {
  std::vector<char> buffer(kCopyChunk);
  while (true) {
    const ssize_t n = read_full(from, buffer.data(), buffer.size());
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (int err = write_fully(to, std::string_view(buffer.data(), static_cast<size_t>(n)));
        err != 0) {
      return err;
    }
  }
}

}  // namespace

Status create_folders(const std::string& folder) {
  if (has_nul(folder)) return errno_error(EINVAL);
  std::string built;
  size_t pos = 0;
  while (pos <= folder.size()) {
    size_t next = folder.find('/', pos);
    if (next == std::string::npos) next = folder.size();
    built = folder.substr(0, next);
    pos = next + 1;
    if (built.empty() || built.back() == '/') continue;
    if (::mkdir(built.c_str(), 0777) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return errno_error(err == EEXIST ? ENOTDIR : err);
  }
  return Status();
}

Result<Renamed> rename_no_replace(const std::string& source, const std::string& target) {
  if (has_nul(source) || has_nul(target)) return errno_error(EINVAL);
  if (::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
                RENAME_NOREPLACE) == 0) {
    return Renamed::kDone;
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    err = link_then_unlink(source, target);
    if (err == 0) return Renamed::kDone;
  }
  if (err == EXDEV) return Renamed::kOtherVolume;
  return errno_error(err);
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(other.fd_), temp_path_(std::move(other.temp_path_)), placed_(other.placed_) {
  other.fd_ = -1;
  other.temp_path_.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    temp_path_ = std::move(other.temp_path_);
    placed_ = other.placed_;
    other.fd_ = -1;
    other.temp_path_.clear();
  }
  return *this;
}

PendingFile::~PendingFile() { release(); }

void PendingFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty() && !placed_) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

Result<PendingFile> create_pending_file(const std::string& folder) {
  if (has_nul(folder)) return errno_error(EINVAL);
  PendingFile file;
  file.fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (file.fd_ >= 0) return file;
  const int err = errno;
  // Older kernels answer EISDIR, file systems without unnamed files EOPNOTSUPP.
  if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) return errno_error(err);
  std::string name = folder;
  if (name.empty() || name.back() != '/') name += '/';
  name += ".quillo-move-XXXXXX";
  file.fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (file.fd_ < 0) return errno_error(errno);
  file.temp_path_ = std::move(name);
  return file;
}

Status write_copy(const std::string& source, PendingFile& file) {
  if (has_nul(source)) return errno_error(EINVAL);
  Fd in(-1);
  struct stat st {};
  if (int err = open_regular_file(source, in, st); err != 0) return errno_error(err);
  if (int err = copy_contents(in.fd, file.fd()); err != 0) return errno_error(err);
  if (::fchmod(file.fd(), st.st_mode & 07777) != 0) return errno_error(errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(file.fd(), times) != 0) return errno_error(errno);
  return Status();
}

Status sync_file(PendingFile& file) {
  if (::fsync(file.fd()) != 0) return errno_error(errno);
  return Status();
}

Status place_file(PendingFile& file, const std::string& target) {
  if (has_nul(target)) return errno_error(EINVAL);
  if (!file.temp_path_.empty()) {
    Result<Renamed> renamed = rename_no_replace(file.temp_path_, target);
    if (!renamed) return renamed.error();
    file.placed_ = true;
    return Status();
  }
  // An unnamed file gets its name by a link through /proc, which needs no privilege
  // (AT_EMPTY_PATH on the descriptor itself does). linkat never replaces a name.
  const std::string self = "/proc/self/fd/" + std::to_string(file.fd());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int err = errno;
    if (err != ENOENT || ::linkat(file.fd(), "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) != 0) {
      return errno_error(err);
    }
  }
  file.placed_ = true;
  return Status();
}

Status copy_file_exclusive(const std::string& source, const std::string& folder,
                           std::string_view temp_prefix, const std::string& target) {
  if (has_nul(source) || has_nul(folder) || has_nul(target)) return errno_error(EINVAL);
  Fd in(-1);
  struct stat st {};
  if (int err = open_regular_file(source, in, st); err != 0) return errno_error(err);

  std::string temp = folder + "/" + std::string(temp_prefix) + "XXXXXX";
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.fd < 0) return errno_error(errno);
  auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return errno_error(err);
  };
  if (int err = copy_contents(in.fd, out.fd); err != 0) return fail(err);
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) return fail(errno);
  // The data must be on disk before the name is, or a crash could leave an empty file under the
  // real name.
  if (::fsync(out.fd) != 0) return fail(errno);
  const int closed = ::close(out.fd);
  out.fd = -1;
  if (closed != 0) return fail(errno);
  Result<Renamed> renamed = rename_no_replace(temp, target);
  if (!renamed) {
    ::unlink(temp.c_str());
    return renamed.error();
  }
  if (*renamed == Renamed::kOtherVolume) return fail(EXDEV);
  return Status();
}

Status sync_folder(const std::string& folder) {
  if (has_nul(folder)) return errno_error(EINVAL);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return errno_error(errno);
  // Some file systems cannot flush a folder on its own and say so with EINVAL; their entries
  // are written with the files.
  if (::fsync(dir.fd) != 0 && errno != EINVAL) return errno_error(errno);
  return Status();
}

Status remove_file(const std::string& path) {
  if (has_nul(path)) return errno_error(EINVAL);
  if (::unlink(path.c_str()) != 0) return errno_error(errno);
  return Status();
}

Result<std::string> resolved_folder(const std::string& folder) {
  if (has_nul(folder)) return errno_error(EINVAL);
  std::string existing = folder;
  std::vector<std::string> missing;  // innermost last
  while (true) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(existing.c_str(), nullptr), &::free);
    if (real) {
      struct stat st {};
      if (::stat(real.get(), &st) != 0) return errno_error(errno);
      if (!S_ISDIR(st.st_mode)) return errno_error(ENOTDIR);
      std::string out = real.get();
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (out.back() != '/') out += '/';
        out += *it;
      }
      return out;
    }
    if (errno != ENOENT || existing == "." || existing == "/") return errno_error(errno);
    while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
    const size_t slash = existing.rfind('/');
    if (slash == std::string::npos) {
      missing.push_back(existing);
      existing = ".";
      continue;
    }
    missing.push_back(existing.substr(slash + 1));
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
}

bool same_contents(const std::string& a, const std::string& b) {
  if (has_nul(a) || has_nul(b)) return false;
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (fa.fd < 0 || fb.fd < 0) return false;
  std::vector<char> ba(kCopyChunk), bb(kCopyChunk);
  while (true) {
    const ssize_t na = read_full(fa.fd, ba.data(), ba.size());
    const ssize_t nb = read_full(fb.fd, bb.data(), bb.size());
    if (na < 0 || nb < 0 || na != nb) return false;
    if (na == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) return false;
  }
}

}  // namespace quillo::platform
