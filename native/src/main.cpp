// Process entry: the command line picks the assistant server or the desktop application.
#include <cstdio>
#include <cstdlib>

#include "lib/app/mode.h"

#if QUILLO_HAVE_SHELL
#include "lib/shell/desktop.h"
#endif

int main(int argc, char** argv) {
  quillo::app::ModeRunners runners;
  runners.desktop = [argc, argv] {
#if QUILLO_HAVE_SHELL
    quillo::shell::run_desktop_app(argc, argv);
#else
    std::fputs("Quillo: the desktop application is not part of this build.\n", stderr);
    std::exit(1);
#endif
  };
  runners.server = [] {
    std::fputs("Quillo MCP: the assistant server mode is not built yet.\n", stderr);
    std::exit(1);
  };
  return quillo::app::select_mode(argc, argv, runners);
}
