#include "lib/platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace quillo::platform {

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  std::string text = message != nullptr ? message : "Unknown error";
  text += " (os error ";
  text += std::to_string(code);
  text += ")";
  return text;
}

}  // namespace quillo::platform
