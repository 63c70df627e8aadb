/*
 * Checks the line loop of the MCP server and the choice of the database path. Input reaches
 * serve_lines as bytes in reads of a chosen size, and the answers gather in an output that can be
 * told to fail, so the tests see what was written and how far the loop read. Malformed or overlong
 * lines get an error answer and the loop goes on; text that is not UTF-8, a failed read and a
 * closed output end it without one.
 */
#include "mcp/server.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "mcp/mcp_fixture.h"
#include "support/scoped_env.h"

namespace quillo::mcp {
namespace {

using quillo::testing::ScopedEnv;
using testing::McpIndexTest;
using testing::StringInput;
using testing::StringOutput;
using WriteStatus = ByteOutput::WriteStatus;

std::string ping(int id) { return R"({"id":)" + std::to_string(id) + R"(,"method":"ping"})"; }
// Ends in a line feed, which ping does not: a test chooses how a request line ends, but the answer
// to it ends the same way.
std::string pong(int id) {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})" + "\n";
}

class LineLoop : public McpIndexTest {};

TEST_F(LineLoop, SplitsLinesAndSkipsBlankOnes) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  // In the lone carriage return case the first ping takes 24 characters and the return is 25, so
  // the error falls on the brace at 26. Blank goes beyond ASCII white space: the line with just
  // the bytes E3 80 80 is skipped too.
  const Case cases[] = {
      {"line feeds", ping(1) + "\n" + ping(2) + "\n", pong(1) + pong(2)},
      {"carriage return and line feed", ping(1) + "\r\n" + ping(2) + "\r\n", pong(1) + pong(2)},
      {"last line without a line break", ping(1) + "\n" + ping(2), pong(1) + pong(2)},
      {"blank lines between", "\n" + ping(1) + "\n\n \t \r\n\xE3\x80\x80\n" + ping(2) + "\n",
       pong(1) + pong(2)},
      {"only blank lines", "\n\n   \n\t\n", ""},
      {"empty input", "", ""},
      // A carriage return inside a line is no line end; here it is JSON white space.
      {"lone carriage return", ping(1) + "\r" + ping(2) + "\n",
       R"({"error":{"code":-32700,"message":"Parse error: trailing characters at line 1 column 26"},"id":null,"jsonrpc":"2.0"})"
       "\n"},
      {"long line across many reads",
       R"({"id":")" + std::string(200000, 'x') + R"(","method":"ping"})" + "\n" + ping(3),
       R"({"id":")" + std::string(200000, 'x') + R"(","jsonrpc":"2.0","result":{}})" + "\n" +
           pong(3)},
  };
  for (const Case& c : cases) EXPECT_EQ(serve(c.input), c.output) << c.name;
}

// A ping padded to exactly `size` bytes.
std::string ping_of_size(int id, size_t size) {
  const std::string head = R"({"id":)" + std::to_string(id) + R"(,"method":"ping","pad":")";
  // The 2 stands for the closing quote and brace. With id 1 the head has 31 bytes, so a size of
  // 16777216 gets 16777183 of padding. A size below the head's length plus 2 would wrap around.
  return head + std::string(size - head.size() - 2, 'p') + "\"}";
}

TEST_F(LineLoop, ALineBeyondTheLimitIsAnsweredAsAParseErrorAndSkipped) {
  const std::string too_long =
      R"({"error":{"code":-32700,"message":"Parse error: the line is longer than 16777216 bytes"},"id":null,"jsonrpc":"2.0"})"
      "\n";
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  // The last case ends in a line of spaces, yet it is answered with the error: length counts
  // before blankness.
  const Case cases[] = {
      {"a line of exactly the limit is read", ping_of_size(1, kMaxLineBytes) + "\n" + ping(2),
       pong(1) + pong(2)},
      {"the limit does not count the carriage return",
       ping_of_size(1, kMaxLineBytes) + "\r\n" + ping(2), pong(1) + pong(2)},
      {"one byte past the limit", ping_of_size(1, kMaxLineBytes + 1) + "\n" + ping(2),
       too_long + pong(2)},
      {"far past the limit, then the next line",
       ping(1) + "\n" + std::string(3 * kMaxLineBytes, 'x') + "\n" + ping(2) + "\n",
       pong(1) + too_long + pong(2)},
      {"a last line past the limit without a line break",
       ping(1) + "\n" + std::string(kMaxLineBytes + 1, ' '), pong(1) + too_long},
  };
  for (const Case& c : cases) {
    StringInput in(c.input, 65536);
    StringOutput out;
    serve_lines(in, out, conn_, db_path_);
    EXPECT_EQ(out.text(), c.output) << c.name;
  }
}

// Unlike malformed JSON, such a line gets no error answer, and the valid ping after it goes
// unanswered as well.
TEST_F(LineLoop, ALineThatIsNotUtf8EndsTheLoopUnanswered) {
  const std::string input =
      ping(1) + "\n" + R"({"id":2,"method":"p)" + "\xFF" + R"(ing"})" + "\n" + ping(3) + "\n";
  EXPECT_EQ(serve(input), pong(1));

  // A lone surrogate encoded in UTF-8 is not UTF-8 either.
  EXPECT_EQ(serve("{\"id\":\"\xED\xA0\x80\",\"method\":\"ping\"}\n" + ping(4) + "\n"), "");
}

TEST_F(LineLoop, AClosedOutputEndsTheLoopAndAFailedWriteOnlyLosesItsAnswer) {
  {
    StringInput in(ping(1) + "\n" + ping(2) + "\n" + ping(3) + "\n", 4096);
    StringOutput out;
    // One status for each write: the answer to ping 1 is lost and not tried again, and the two
    // after it arrive.
    out.script({WriteStatus::kFailed, WriteStatus::kWritten, WriteStatus::kWritten});
    serve_lines(in, out, conn_, db_path_);
    EXPECT_EQ(out.text(), pong(2) + pong(3));
  }
  {
    // One line per read, so what was read shows where the loop stopped.
    const std::string first = ping(1) + "\n";
    StringInput in(first + ping(2) + "\n" + ping(3) + "\n", first.size());
    StringOutput out;
    out.script({WriteStatus::kClosed});
    serve_lines(in, out, conn_, db_path_);
    EXPECT_EQ(out.writes(), 1u);
    EXPECT_EQ(in.consumed(), first.size());
  }
}

TEST_F(LineLoop, AReadFailureEndsTheLoopQuietly) {
  class FailingInput final : public ByteInput {
   public:
    long read(char* buffer, size_t size) override {
      // The first read gives a whole line and the start of a second, and the next one fails. That
      // started line must be dropped, whereas at a normal end of input a last line without a line
      // break is answered.
      if (reads_++ > 0) return -1;
      const std::string line = ping(1) + "\n" + R"({"id":2,)";
      const size_t n = std::min(size, line.size());
      line.copy(buffer, n);
      return static_cast<long>(n);
    }

   private:
    int reads_ = 0;
  } in;
  StringOutput out;
  serve_lines(in, out, conn_, db_path_);
  EXPECT_EQ(out.text(), pong(1));
}

// The home folder the user database names for this user, as a process started without HOME
// finds it.
std::string user_database_home() {
  // Holds the texts that entry points to, so it has to live until pw_dir has been copied.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when there is no entry and then leaves found null, hence the second
  // check.
  EXPECT_EQ(::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found), 0);
  EXPECT_NE(found, nullptr);
  std::string home = found != nullptr ? found->pw_dir : "";
  while (!home.empty() && home.back() == '/') home.pop_back();
  return home;
}

TEST(AssistantDbPath, UsesTheDataHomeElseTheHomeFolder) {
  const std::string fallback =
      user_database_home() + "/.local/share/com.brenmark.quillo/quillo.sqlite";
  struct Case {
    std::optional<std::string> data_home;
    std::optional<std::string> home;
    std::optional<std::string> path;
  };
  // A relative or empty value counts as unset, for both variables. Trailing slashes are dropped,
  // so / as the data home gives a path with one slash at its start, not two.
  const Case cases[] = {
      {"/data", "/home/ann", "/data/com.brenmark.quillo/quillo.sqlite"},
      {"/data/", "/home/ann", "/data/com.brenmark.quillo/quillo.sqlite"},
      {std::nullopt, "/home/ann", "/home/ann/.local/share/com.brenmark.quillo/quillo.sqlite"},
      {"", "/home/ann/", "/home/ann/.local/share/com.brenmark.quillo/quillo.sqlite"},
      {"relative/data", "/home/ann", "/home/ann/.local/share/com.brenmark.quillo/quillo.sqlite"},
      {"/", "/home/ann", "/com.brenmark.quillo/quillo.sqlite"},
      {std::nullopt, "/", "/.local/share/com.brenmark.quillo/quillo.sqlite"},
      // Without a usable HOME (an assistant application may start the server with a bare
      // environment) the user database names the home folder.
      {std::nullopt, std::nullopt, fallback},
      {"", "", fallback},
      {"data", "home", fallback},
  };
  for (const Case& c : cases) {
    ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(assistant_db_path(), c.path)
        << c.data_home.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace quillo::mcp
