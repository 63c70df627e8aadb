/*
 * Turns raw descriptor reads and writes into a count or a status, so callers need not look at
 * errno.
 */
#include "lib/platform/std_streams.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "lib/platform/fd_io.h"
#include "lib/platform/system_calls.h"

namespace quillo::platform {

long read_some(int fd, char* buffer, size_t size) {
  while (true) {
    const ssize_t n = sys.read(fd, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

WriteStatus write_all(int fd, std::string_view bytes) {
  switch (write_fully(fd, bytes)) {
    case 0:
      return WriteStatus::kWritten;
    // With SIGPIPE at its default action the process would end before reaching this case, so
    // ignore_broken_pipe has to run first.
    case EPIPE:
      return WriteStatus::kClosed;
    default:
      return WriteStatus::kFailed;
  }
}

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace quillo::platform
