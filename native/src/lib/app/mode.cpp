/*
 * One exact launch argument picks which runner is called; "--mcp=1" does not match, and an empty
 * runner is skipped, still giving 0.
 */
#include "lib/app/mode.h"

#include <string_view>

namespace quillo::app {

int select_mode(int argc, char** argv, const ModeRunners& runners) {
  bool server = false;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--mcp") {
      server = true;
      break;
    }
  }
  const auto& run = server ? runners.server : runners.desktop;
  if (run) run();
  return 0;
}

}  // namespace quillo::app
