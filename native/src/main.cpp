// Process entry. Everything else lives in quillo_core and the shell library.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mcp") == 0) {
      std::fputs("Quillo MCP: the assistant server mode is not built yet.\n", stderr);
      return 1;
    }
  }
  std::fputs("Quillo: the desktop application is not built yet.\n", stderr);
  return 1;
}
