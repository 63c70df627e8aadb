/*
 * Runs the mode choice on made-up argument lists with two recording runners, and checks that
 * exactly one of them runs and that the exit code is 0.
 */
#include "lib/app/mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillo {
namespace {

TEST(SelectMode, OnlyAnExactMcpArgumentSelectsTheServer) {
  struct Case {
    std::vector<std::string> argv;
    std::string mode;
  };
  const Case cases[] = {
      {{"quillo"}, "desktop"},
      {{"quillo", "--mcp"}, "server"},
      {{"quillo", "a.txt", "--mcp", "--other"}, "server"},
      {{"quillo", "--mcp", "--mcp"}, "server"},
      {{"--mcp"}, "server"},  // the program path is compared too
      {{"quillo", "--MCP"}, "desktop"},
      {{"quillo", "--mcp=1"}, "desktop"},
      {{"quillo", "-mcp"}, "desktop"},
      {{"quillo", "mcp"}, "desktop"},
      {{"quillo", " --mcp"}, "desktop"},
      {{"quillo", "--mcp "}, "desktop"},
      {{"quillo", "/home/u/file.txt", "--verbose"}, "desktop"},
      {{"quillo", "\xff\xfe"}, "desktop"},
      {{}, "desktop"},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    // The pointers below need writable text, and the cases are const. This copy must stay
    // unchanged while argv points into it.
    std::vector<std::string> storage = c.argv;
    for (auto& a : storage) argv.push_back(a.data());
    // Ends the list as main's argv does; the count passed below leaves it out, so the empty case
    // passes 0.
    argv.push_back(nullptr);
    std::vector<std::string> ran;
    const app::ModeRunners runners{[&] { ran.push_back("desktop"); },
                                   [&] { ran.push_back("server"); }};
    const int code = app::select_mode(static_cast<int>(storage.size()), argv.data(), runners);
    EXPECT_EQ(code, 0);
    // Comparing the whole list also catches a second run, for instance when --mcp is given twice.
    EXPECT_EQ(ran, std::vector<std::string>{c.mode}) << ::testing::PrintToString(c.argv);
  }
}

}  // namespace
}  // namespace quillo
