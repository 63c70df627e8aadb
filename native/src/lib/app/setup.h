// The desktop application's setup step, run once by the shell on the main thread after the
// main window exists and before any command is served.
#pragma once

#include "lib/app/shell.h"
#include "lib/platform/result.h"

namespace quillo::app {

// True exactly when the configuration's plugin settings hold an entry under "updater",
// whatever its value.
bool updater_configured(const Shell& shell);

}  // namespace quillo::app
