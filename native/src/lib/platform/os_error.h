// The text of an operating-system failure: the system's message, then " (os error N)".
#pragma once

#include <string>
#include <string_view>

#include "lib/platform/result.h"

namespace quillo::platform {

// The text for errno value `code`, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);

// The failure for errno value `code`: `context` then os_error_text(code), with its kind and
// the number kept.
Error os_error(int code, std::string_view context = {});

}  // namespace quillo::platform
