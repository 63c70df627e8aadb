#include "lib/platform/atomic_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lib/platform/fd_io.h"
#include "lib/platform/file_steps.h"
#include "lib/platform/os_error.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/system_calls.h"

namespace quillo::platform {

Status replace_file(const std::string& target, std::string_view bytes, mode_t mode_when_new) {
  const std::string folder(parent_folder(target).value_or("."));
  std::string temp = target + ".update-XXXXXX";
  const int fd = sys.mkostemp(temp.data(), 0);
  if (fd < 0) return os_error(errno);
  auto fail = [&](int code) {
    sys.close(fd);
    sys.unlinkat(AT_FDCWD, temp.c_str(), 0);
    return os_error(code);
  };
  struct stat old {};
  const mode_t mode =
      sys.fstatat(AT_FDCWD, target.c_str(), &old, 0) == 0 ? (old.st_mode & 07777) : mode_when_new;
  if (const int code = write_fully(fd, bytes); code != 0) return fail(code);
  if (sys.fchmod(fd, mode) != 0 || sys.fsync(fd) != 0) return fail(errno);
  if (sys.close(fd) != 0) {
    const int code = errno;
    sys.unlinkat(AT_FDCWD, temp.c_str(), 0);
    return os_error(code);
  }
  if (sys.renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), 0) != 0) {
    const int code = errno;
    sys.unlinkat(AT_FDCWD, temp.c_str(), 0);
    return os_error(code);
  }
  // The rename is only durable once the folder itself is on disk; the file is in place
  // either way, so a folder that cannot be flushed does not fail the write.
  (void)sync_folder(folder);
  return {};
}

}  // namespace quillo::platform
