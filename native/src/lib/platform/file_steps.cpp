#include "lib/platform/file_steps.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/platform/fd_io.h"
#include "lib/platform/os_error.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/system_calls.h"

namespace quillo::platform {
namespace {

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) sys.close(fd);
  }
};

FileId id_of(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The errno for a component that could not be opened as a folder: a link is named as one.
int folder_open_error(int at, const std::string& name, int err) {
  struct stat st {};
  if ((err == ENOTDIR || err == ELOOP) &&
      sys.fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return ELOOP;
  }
  return err;
}

// Opens `folder` (O_PATH) in one call that refuses any link on the way, where the kernel has
// that call: -1 when it has not, else 0 or the errno.
int open_folder_at_once(const std::string& folder, Fd& out) {
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = sys.openat2(AT_FDCWD, folder.empty() ? "." : folder.c_str(), &how, sizeof how);
  if (fd >= 0) {
    out.fd = static_cast<int>(fd);
    return 0;
  }
  // Not there, or refused by a filter in front of the kernel: the walk below does the same.
  if (errno == ENOSYS || errno == EPERM || errno == E2BIG || errno == EAGAIN) return -1;
  return errno == ENOTDIR || errno == ELOOP ? -1 : errno;  // the walk names what stood there
}

// Opens `folder` (O_PATH) following no link anywhere on its way, each component from the one
// before; with `create`, missing components are made on the way. 0 or the errno.
int open_folder_no_links(const std::string& folder, Fd& out, bool create = false) {
  // The common case, a folder that is there and reached through no link, costs one call.
  if (int err = open_folder_at_once(folder, out); err == 0 || (err > 0 && !create)) return err;
  Fd cur(sys.openat(AT_FDCWD, !folder.empty() && folder[0] == '/' ? "/" : ".",
                    O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (cur.fd < 0) return errno;
  size_t pos = 0;
  while (pos < folder.size()) {
    size_t next = folder.find('/', pos);
    if (next == std::string::npos) next = folder.size();
    const std::string part = folder.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (create && sys.mkdirat(cur.fd, part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    const int fd =
        sys.openat(cur.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return folder_open_error(cur.fd, part, errno);
    sys.close(cur.fd);
    cur.fd = fd;
  }
  out.fd = cur.fd;
  cur.fd = -1;
  return 0;
}

// The folder of `path` opened as open_folder_no_links does, and the name in it. 0 or the errno.
int open_parent_no_links(const std::string& path, Fd& dir, std::string& name) {
  const size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return EINVAL;
  return open_folder_no_links(std::string(parent_folder(path).value_or(".")), dir);
}

// Reads up to `size` bytes, fewer only at the end of the file; -1 with errno on failure.
ssize_t read_full(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = sys.read(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

constexpr size_t kCopyChunk = 1 << 16;

// Renames without replacing anything. Where the file system lacks the no-replace flag (or the
// kernel the call), a hard link, which is refused for an existing target just the same, then
// the removal of the old name. For a moment the file has both names; the one left over after a
// crash there is a second name of the same file, not a copy. Returns 0 or the errno.
int rename_at_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  if (sys.renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  if (sys.linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
  if (sys.unlinkat(from_dir, from, 0) != 0) {
    err = errno;
    sys.unlinkat(to_dir, to, 0);
    return err;
  }
  return 0;
}

// Opens `source` into `in` and reads its status into `st`. Only a regular file's contents are
// the file; a folder, a pipe (never waited for) or, with O_NOFOLLOW in `flags`, a link is
// refused, not read. Returns 0 or the errno.
int open_regular_file(const std::string& source, Fd& in, struct stat& st, int flags = 0) {
  in.fd = sys.openat(AT_FDCWD, source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags, 0);
  if (in.fd < 0) return errno;
  if (sys.fstat(in.fd, &st) != 0) return errno;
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

// Copies the `size` bytes of `from` into the empty `to`, writing only its data and leaving its
// holes as holes, so a sparse file takes no more room in its copy. A file system that cannot
// tell data from holes has the whole file copied. Returns 0 or the errno.
int copy_sparse(int from, int to, off_t size) {
  off_t at = 0;
  while (at < size) {
    const off_t data = sys.lseek(from, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      if (errno != EINVAL && errno != EOPNOTSUPP) return errno;
      if (sys.lseek(from, at, SEEK_SET) < 0 || sys.lseek(to, at, SEEK_SET) < 0) return errno;
      return copy_contents(from, to);
    }
    off_t hole = sys.lseek(from, data, SEEK_HOLE);
    if (hole < 0) return errno;
    if (sys.lseek(from, data, SEEK_SET) < 0 || sys.lseek(to, data, SEEK_SET) < 0) return errno;
    std::vector<char> buffer(kCopyChunk);
    for (off_t left = hole - data; left > 0;) {
      const ssize_t n =
          read_full(from, buffer.data(), static_cast<size_t>(std::min<off_t>(left, kCopyChunk)));
      if (n < 0) return errno;
      if (n == 0) break;
      if (int err = write_fully(to, std::string_view(buffer.data(), static_cast<size_t>(n)));
          err != 0) {
        return err;
      }
      left -= n;
    }
    at = hole;
  }
  // A file that ends in a hole gets its length without writing it.
  if (sys.ftruncate(to, size) != 0) return errno;
  return 0;
}

// Attributes that belong to the system rather than to the file's owner: a copy leaves them to
// the target's system.
bool system_attribute(std::string_view name) {
  return name.rfind("security.", 0) == 0 || name.rfind("trusted.", 0) == 0;
}

// Copies every extended attribute of `from` (user ones, POSIX ACLs) onto `to`. Returns 0 or
// the errno.
int copy_attributes(int from, int to) {
  std::vector<char> names;
  while (true) {
    const ssize_t size = sys.flistxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : errno;  // a source that has none
    names.resize(static_cast<size_t>(size));
    const ssize_t got = size == 0 ? 0 : sys.flistxattr(from, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return errno;  // grown meanwhile: ask again
  }
  std::vector<char> value;
  for (size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (name.empty() || system_attribute(name)) continue;
    ssize_t len = 0;
    while (true) {
      len = sys.fgetxattr(from, name.c_str(), nullptr, 0);
      if (len < 0) break;
      value.resize(static_cast<size_t>(len));
      len = len == 0 ? 0 : sys.fgetxattr(from, name.c_str(), value.data(), value.size());
      if (len >= 0 || errno != ERANGE) break;
    }
    if (len < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return errno;
    }
    if (sys.fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(len), 0) != 0) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

Result<FileId> regular_file_id(const std::string& path, Links links) {
  if (has_nul(path)) return os_error(EINVAL);
  struct stat st {};
  if (links == Links::kNone) {
    Fd dir(-1);
    std::string name;
    if (int err = open_parent_no_links(path, dir, name); err != 0) return os_error(err);
    if (sys.fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
  } else if (sys.fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return os_error(errno);
  }
  if (S_ISLNK(st.st_mode)) return os_error(ELOOP);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return os_error(EINVAL);
  return id_of(st);
}

Status create_folders(const std::string& folder) {
  if (has_nul(folder)) return os_error(EINVAL);
  Fd dir(-1);
  if (int err = open_folder_no_links(folder, dir, true); err != 0) return os_error(err);
  return Status();
}

Result<Renamed> rename_no_replace(const std::string& source, const std::string& target,
                                  const FileId* expected) {
  if (has_nul(source) || has_nul(target)) return os_error(EINVAL);
  Fd dir(-1);
  std::string name;
  if (int err = open_parent_no_links(target, dir, name); err != 0) return os_error(err);
  auto is_expected = [&](int at, const char* path) {
    struct stat st {};
    return sys.fstatat(at, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           id_of(st) == *expected;
  };
  if (expected && !is_expected(AT_FDCWD, source.c_str())) {
    return make_error(ErrorKind::kChanged, std::string(kReplacedText) + source);
  }
  const int err = rename_at_no_replace(AT_FDCWD, source.c_str(), dir.fd, name.c_str());
  if (err == EXDEV) return Renamed::kOtherVolume;
  if (err != 0) return os_error(err);
  // Swapped in the moment between the look and the rename: it goes back where it was, by the
  // same road, so a file system without the flag does not keep it at the target.
  if (expected && !is_expected(dir.fd, name.c_str())) {
    (void)rename_at_no_replace(dir.fd, name.c_str(), AT_FDCWD, source.c_str());
    return make_error(ErrorKind::kChanged, std::string(kReplacedText) + source);
  }
  return Renamed::kDone;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(other.fd_),
      volume_(other.volume_),
      temp_path_(std::move(other.temp_path_)),
      placed_(other.placed_) {
  other.fd_ = -1;
  other.temp_path_.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    volume_ = other.volume_;
    temp_path_ = std::move(other.temp_path_);
    placed_ = other.placed_;
    other.fd_ = -1;
    other.temp_path_.clear();
  }
  return *this;
}

PendingFile::~PendingFile() { release(); }

uint64_t PendingFile::allocated_bytes() const {
  struct stat st {};
  if (sys.fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

void PendingFile::release() {
  if (fd_ >= 0) sys.close(fd_);
  fd_ = -1;
  if (!temp_path_.empty() && !placed_) sys.unlinkat(AT_FDCWD, temp_path_.c_str(), 0);
  temp_path_.clear();
}

Result<PendingFile> create_pending_file(const std::string& folder) {
  if (has_nul(folder)) return os_error(EINVAL);
  Fd dir(-1);
  if (int err = open_folder_no_links(folder, dir); err != 0) return os_error(err);
  PendingFile file;
  struct stat folder_st {};
  if (sys.fstat(dir.fd, &folder_st) != 0) return os_error(errno);
  file.volume_ = static_cast<uint64_t>(folder_st.st_dev);
  file.fd_ = sys.openat(dir.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (file.fd_ >= 0) return file;
  const int err = errno;
  // Older kernels answer EISDIR, file systems without unnamed files EOPNOTSUPP.
  if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) return os_error(err);
  // The folder as it was opened, whatever its path leads to by now.
  std::string name = "/proc/self/fd/" + std::to_string(dir.fd) + "/.quillo-move-XXXXXX";
  file.fd_ = sys.mkostemp(name.data(), O_CLOEXEC);
  if (file.fd_ < 0) return os_error(errno);
  file.temp_path_ = join_path(folder, name.substr(name.rfind('/') + 1));
  return file;
}

Status write_copy(const std::string& source, PendingFile& file, const FileId* expected) {
  if (has_nul(source)) return os_error(EINVAL);
  Fd in(-1);
  struct stat st {};
  if (int err = open_regular_file(source, in, st, O_NOFOLLOW); err != 0) return os_error(err);
  if (expected && id_of(st) != *expected)
    return make_error(ErrorKind::kChanged, std::string(kReplacedText) + source);
  if (int err = copy_sparse(in.fd, file.fd(), st.st_size); err != 0) return os_error(err);
  // Attributes before the mode: an ACL written after it would change the group bits again.
  if (int err = copy_attributes(in.fd, file.fd()); err != 0) return os_error(err);
  if (sys.fchmod(file.fd(), st.st_mode & 07777) != 0) return os_error(errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (sys.futimens(file.fd(), times) != 0) return os_error(errno);
  return Status();
}

Status sync_file(PendingFile& file) {
  if (sys.fsync(file.fd()) != 0) return os_error(errno);
  return Status();
}

Status place_file(PendingFile& file, const std::string& target) {
  if (has_nul(target)) return os_error(EINVAL);
  if (!file.temp_path_.empty()) {
    Result<Renamed> renamed = rename_no_replace(file.temp_path_, target);
    if (!renamed) return renamed.error();
    file.placed_ = true;
    return Status();
  }
  Fd dir(-1);
  std::string name;
  if (int err = open_parent_no_links(target, dir, name); err != 0) return os_error(err);
  // An unnamed file gets its name by a link through /proc, which needs no privilege
  // (AT_EMPTY_PATH on the descriptor itself does). linkat never replaces a name.
  const std::string self = "/proc/self/fd/" + std::to_string(file.fd());
  if (sys.linkat(AT_FDCWD, self.c_str(), dir.fd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int err = errno;
    if (err != ENOENT || sys.linkat(file.fd(), "", dir.fd, name.c_str(), AT_EMPTY_PATH) != 0) {
      return os_error(err);
    }
  }
  file.placed_ = true;
  return Status();
}

Status copy_file_exclusive(const std::string& source, const std::string& folder,
                           std::string_view temp_prefix, const std::string& target) {
  if (has_nul(source) || has_nul(folder) || has_nul(target)) return os_error(EINVAL);
  Fd in(-1);
  struct stat st {};
  if (int err = open_regular_file(source, in, st); err != 0) return os_error(err);

  std::string temp = folder + "/" + std::string(temp_prefix) + "XXXXXX";
  Fd out(sys.mkostemp(temp.data(), O_CLOEXEC));
  if (out.fd < 0) return os_error(errno);
  auto fail = [&](int err) {
    sys.unlinkat(AT_FDCWD, temp.c_str(), 0);
    return os_error(err);
  };
  if (int err = copy_contents(in.fd, out.fd); err != 0) return fail(err);
  if (sys.fchmod(out.fd, st.st_mode & 07777) != 0) return fail(errno);
  // The data must be on disk before the name is, or a crash could leave an empty file under the
  // real name.
  if (sys.fsync(out.fd) != 0) return fail(errno);
  const int closed = sys.close(out.fd);
  out.fd = -1;
  if (closed != 0) return fail(errno);
  Result<Renamed> renamed = rename_no_replace(temp, target);
  if (!renamed) {
    sys.unlinkat(AT_FDCWD, temp.c_str(), 0);
    return renamed.error();
  }
  if (*renamed == Renamed::kOtherVolume) return fail(EXDEV);
  return Status();
}

Status link_file(const std::string& existing, const std::string& target) {
  if (has_nul(existing) || has_nul(target)) return os_error(EINVAL);
  Fd dir(-1);
  std::string name;
  if (int err = open_parent_no_links(target, dir, name); err != 0) return os_error(err);
  if (sys.linkat(AT_FDCWD, existing.c_str(), dir.fd, name.c_str(), 0) != 0) {
    return os_error(errno);
  }
  return Status();
}

Status sync_folder(const std::string& folder) {
  if (has_nul(folder)) return os_error(EINVAL);
  Fd path(-1);
  if (int err = open_folder_no_links(folder, path); err != 0) return os_error(err);
  // An O_PATH descriptor cannot be flushed; the folder is opened for reading through it.
  const std::string self = "/proc/self/fd/" + std::to_string(path.fd);
  Fd dir(sys.openat(AT_FDCWD, self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.fd < 0) return os_error(errno);
  // Some file systems cannot flush a folder on its own and say so with EINVAL; their entries
  // are written with the files.
  if (sys.fsync(dir.fd) != 0 && errno != EINVAL) return os_error(errno);
  return Status();
}

Status remove_file(const std::string& path, const FileId* expected) {
  if (has_nul(path)) return os_error(EINVAL);
  if (!expected) {
    if (sys.unlinkat(AT_FDCWD, path.c_str(), 0) != 0) return os_error(errno);
    return Status();
  }
  Fd dir(-1);
  std::string name;
  if (int err = open_parent_no_links(path, dir, name); err != 0) return os_error(err);
  // Looked at through the folder's descriptor the moment before it goes, so a file swapped in
  // at that name since it was copied is left where it is.
  struct stat st {};
  if (sys.fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode) || id_of(st) != *expected) {
    return make_error(ErrorKind::kChanged, std::string(kReplacedText) + path);
  }
  if (sys.unlinkat(dir.fd, name.c_str(), 0) != 0) return os_error(errno);
  return Status();
}

Status sync_volume(const PendingFile& file) {
  if (sys.syncfs(file.fd()) != 0) return os_error(errno);
  return Status();
}

Result<std::string> resolved_folder(const std::string& folder) {
  if (has_nul(folder)) return os_error(EINVAL);
  std::string existing = folder;
  std::vector<std::string> missing;  // innermost last
  while (true) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(existing.c_str(), nullptr), &::free);
    if (real) {
      struct stat st {};
      if (sys.fstatat(AT_FDCWD, real.get(), &st, 0) != 0) return os_error(errno);
      if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
      std::string out = real.get();
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) out = join_path(out, *it);
      return out;
    }
    if (errno != ENOENT || existing == "." || existing == "/") return os_error(errno);
    missing.emplace_back(final_component(existing));
    existing = std::string(parent_folder(existing).value_or("."));
  }
}

bool same_contents(const std::string& a, const std::string& b) {
  if (has_nul(a) || has_nul(b)) return false;
  struct stat sa {
  }, sb{};
  if (sys.fstatat(AT_FDCWD, a.c_str(), &sa, 0) != 0 ||
      sys.fstatat(AT_FDCWD, b.c_str(), &sb, 0) != 0)
    return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  Fd fa(sys.openat(AT_FDCWD, a.c_str(), O_RDONLY | O_CLOEXEC, 0));
  Fd fb(sys.openat(AT_FDCWD, b.c_str(), O_RDONLY | O_CLOEXEC, 0));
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
