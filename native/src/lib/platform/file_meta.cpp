/*
 * Answers questions about a path in two ways: full metadata comes from one statx call in
 * stat_path, while the yes/no checks share an fstatat in mode_at and look only at the mode.
 * stat_path hands back the raw errno beside its Result, which lets probe_file_meta turn a missing
 * entry into an empty success. Paths holding a NUL byte are turned away first, since the C string
 * would end there and name another file.
 */
#include "lib/platform/file_meta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "lib/platform/filetime.h"
#include "lib/platform/os_error.h"
#include "lib/platform/system_calls.h"

namespace quillo::platform {

namespace {

// The metadata of `path`, or the errno of the failing read.
Result<FileMeta> stat_path(std::string_view path, LinkMode mode, int& error) {
  error = 0;
  // `error` stays 0 here, so probe_file_meta reports this path as a failure and not as an absent
  // entry.
  if (path.find('\0') != std::string_view::npos) {
    return make_error("path holds a NUL byte");
  }
  const std::string c_path(path);
  struct statx sx {};
  const int flags = AT_STATX_SYNC_AS_STAT | (mode == LinkMode::kNoFollow ? AT_SYMLINK_NOFOLLOW : 0);
  const unsigned mask =
      STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_INO | STATX_NLINK;
  if (sys.statx(AT_FDCWD, c_path.c_str(), flags, mask, &sx) != 0) {
    error = errno;
    return os_error(error);
  }
  FileMeta meta;
  switch (sx.stx_mode & S_IFMT) {
    case S_IFREG:
      meta.kind = FileKind::kRegular;
      break;
    case S_IFDIR:
      meta.kind = FileKind::kDirectory;
      break;
    case S_IFLNK:
      meta.kind = FileKind::kSymlink;
      break;
    default:
      meta.kind = FileKind::kOther;
      break;
  }
  meta.size_bytes = static_cast<int64_t>(sx.stx_size);
  // The returned mask tells which fields were really filled in; without this test an unsupplied
  // time would read as 0, that is 1970.
  if (sx.stx_mask & STATX_MTIME) {
    meta.modified_at = timespec_to_unix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  }
  if (sx.stx_mask & STATX_BTIME) {
    meta.created_at = timespec_to_unix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  }
  meta.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  meta.inode = sx.stx_ino;
  if (sx.stx_mask & STATX_NLINK) meta.links = sx.stx_nlink;
  return meta;
}

// The mode bits of what `path` names, links followed; absent when it cannot be looked at.
std::optional<mode_t> mode_at(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string c_path(path);
  struct stat st {};
  if (sys.fstatat(AT_FDCWD, c_path.c_str(), &st, 0) != 0) return std::nullopt;
  return st.st_mode;
}

}  // namespace

Result<FileMeta> read_file_meta(std::string_view path, LinkMode mode) {
  int error = 0;
  return stat_path(path, mode, error);
}

Result<std::optional<FileMeta>> probe_file_meta(std::string_view path, LinkMode mode) {
  int error = 0;
  auto meta = stat_path(path, mode, error);
  if (meta.ok()) return std::optional<FileMeta>(*meta);
  // With "a/b", a missing "b" gives ENOENT and a regular file "a" gives ENOTDIR; both mean absent.
  if (error == ENOENT || error == ENOTDIR) return std::optional<FileMeta>();
  return meta.error();
}

bool path_exists(std::string_view path) { return mode_at(path).has_value(); }

bool is_folder(std::string_view path) {
  const auto mode = mode_at(path);
  return mode && S_ISDIR(*mode);
}

bool is_regular_file(std::string_view path) {
  const auto mode = mode_at(path);
  return mode && S_ISREG(*mode);
}

Result<std::string> real_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return os_error(EINVAL);
  const std::string c_path(path);
  // Given a null buffer, realpath allocates the result with malloc, so it must be released with
  // free.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(c_path.c_str(), nullptr), &::free);
  if (!resolved) return os_error(errno);
  return std::string(resolved.get());
}

}  // namespace quillo::platform
