#include "lib/platform/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "lib/platform/file_steps.h"
#include "lib/platform/known_folders.h"
#include "lib/platform/os_error.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/system_calls.h"

namespace quillo::platform {

Result<std::string> data_folder_for(std::string_view identifier) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    std::optional<std::string> home = home_folder();
    if (!home) return make_error("no home folder is known for this user");
    base = std::string(strip_trailing_separators(*home)) + "/.local/share";
  }
  return std::string(strip_trailing_separators(base)) + "/" + std::string(identifier);
}

Result<std::string> database_path() {
  Result<std::string> folder = data_folder_for(kAppIdentifier);
  if (!folder) return folder;
  return *folder + "/" + kDatabaseFileName;
}

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// Narrows an existing entry; a missing one is fine.
void narrow(const std::string& path, mode_t mode) {
  struct stat st {};
  if (sys.fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0) return;
  if ((st.st_mode & 07777) != mode) (void)sys.chmod(path.c_str(), mode);
}

}  // namespace

Status create_private_folder(const std::string& folder) {
  const std::string path(strip_trailing_separators_keep_root(folder));
  if (path.find('\0') != std::string::npos) return os_error(EINVAL);
  if (const size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    if (Status parents = create_folders(path.substr(0, slash)); !parents) return parents;
  }
  if (sys.mkdirat(AT_FDCWD, path.c_str(), kPrivateFolderMode) != 0) {
    const int err = errno;
    struct stat st {};
    if (err != EEXIST || sys.fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) {
      return os_error(err == EEXIST ? ENOTDIR : err);
    }
  }
  // mkdir's mode is also narrowed by the umask, never widened; an existing folder keeps
  // whatever an earlier version or another program gave it until this.
  narrow(path, kPrivateFolderMode);
  return {};
}

Status secure_data_folder(const std::string& folder,
                          std::initializer_list<std::string_view> subfolders) {
  const std::string path(strip_trailing_separators_keep_root(folder));
  if (Status made = create_private_folder(path); !made) return made;
  for (const std::string_view sub : subfolders)
    narrow(path + "/" + std::string(sub), kPrivateFolderMode);

  const std::string database = path + "/" + kDatabaseFileName;
  // A database that cannot be made here is left to the database's own open, whose message
  // says what is wrong with it.
  if (const int fd =
          sys.openat(AT_FDCWD, database.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, kPrivateFileMode);
      fd >= 0) {
    struct stat st {};
    if (sys.fstat(fd, &st) == 0 && (st.st_mode & 07777) != kPrivateFileMode) {
      (void)sys.fchmod(fd, kPrivateFileMode);
    }
    sys.close(fd);
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    narrow(database + suffix, kPrivateFileMode);
  return {};
}

}  // namespace quillo::platform
