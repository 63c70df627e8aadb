// Process entry: the command line picks the assistant server or the desktop application.
#include <cstdio>
#include <cstdlib>

#include "lib/app/mode.h"
#include "mcp/server.h"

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
  runners.server = [] { quillo::mcp::run_assistant_server(); };
  return quillo::app::select_mode(argc, argv, runners);
}
