// The text of an operating-system failure: the system's message, then " (os error N)".
#pragma once

#include <string>

namespace quillo::platform {

// The text for errno value `code`, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace quillo::platform
