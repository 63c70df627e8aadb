// The application's identity as the rest of the program sees it.
#pragma once

#include <string_view>

namespace quillo::app {

// The version text of this build, e.g. "0.1.0" (from the project's CMake version).
std::string_view version();

}  // namespace quillo::app
