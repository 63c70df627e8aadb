// Where the running executable lies.
#pragma once

#include <string>

#include "lib/platform/result.h"

namespace quillo::platform {

// The absolute path of the running executable as the kernel reports it (links resolved).
// Fails with the system's text in the os_error_text form when it cannot be read.
Result<std::string> executable_path();

}  // namespace quillo::platform
