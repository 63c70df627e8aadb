/*
 * Fills a caller's buffer through the getrandom entry of `sys`, looping until the whole size has
 * arrived.
 */
#include "lib/platform/random_bytes.h"

#include <cerrno>
#include <cstdint>

#include "lib/platform/os_error.h"
#include "lib/platform/system_calls.h"

namespace quillo::platform {

Status fill_random(void* data, size_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = sys.getrandom(bytes + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes fetched by earlier passes stay in the buffer, so its content counts only on success.
      return os_error(errno);
    }
    got += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace quillo::platform
