// Choosing between the desktop application and the assistant server mode.
#pragma once

#include <functional>

namespace quillo::app {

// The two ways the process can run. Each returns when its mode is over.
struct ModeRunners {
  std::function<void()> desktop;
  std::function<void()> server;
};

// Scans argv[0..argc) in order, the program path included, for an argument equal to "--mcp"
// (whole, case-sensitive; the scan stops at the first one). Runs `runners.server` when one is
// found, `runners.desktop` otherwise, and returns 0, the process's exit code, when that
// returns. Every other argument is ignored.
int select_mode(int argc, char** argv, const ModeRunners& runners);

}  // namespace quillo::app
