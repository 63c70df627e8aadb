#include "lib/platform/os_error.h"

#include <string.h>

namespace quillo::platform {

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace quillo::platform
