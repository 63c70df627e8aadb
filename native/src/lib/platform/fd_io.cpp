/*
 * Keeps calling write and drops the bytes already taken from the front of the view, so a short
 * write resumes exactly where it stopped.
 */
#include "lib/platform/fd_io.h"

#include <unistd.h>

#include <cerrno>

#include "lib/platform/system_calls.h"

namespace quillo::platform {

int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = sys.write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n == 0) {
      return EIO;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace quillo::platform
