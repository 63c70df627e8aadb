// The application icon for the windows, as PNG bytes built into the executable.
#pragma once

#include <string_view>

namespace quillo::shell {

std::string_view window_icon_png();

}  // namespace quillo::shell
