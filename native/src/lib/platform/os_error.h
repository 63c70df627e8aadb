// The text of an operating-system failure, in the one form every caller shows it.
#pragma once

#include <string>

namespace quillo::platform {

// The system's message for errno value `code` followed by " (os error <code>)", for example
// "No such file or directory (os error 2)". Never fails: an unknown code still gets the
// system's "Unknown error" message.
std::string os_error_text(int code);

}  // namespace quillo::platform
