// Process entry. Everything else lives in quillo_core and the shell library.
#include <cstdio>
#include <cstring>

#include "mcp/server.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mcp") == 0) {
      quillo::mcp::run_assistant_server();
      return 0;
    }
  }
  std::fputs("Quillo: the desktop application is not built yet.\n", stderr);
  return 1;
}
