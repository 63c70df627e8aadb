// The built executable in assistant server mode, with a temporary home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "index/temp_dir.h"
#include "lib/index/store.h"
#include "mcp/mcp_fixture.h"
#include "mcp/process_runner.h"

namespace quillo::mcp {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::run_process;

// Leaves out the line ending, so each test picks its own, or none for the last line.
std::string ping(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
}
// Keys are in alphabetical order, as the server writes them, and the newline belongs to the
// answer; output is compared byte for byte.
std::string pong(int id) {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})" + "\n";
}

// Every run is a fresh process that shares only the temporary folder with the test, so state
// passes between them through files on disk.
class ServerProcess : public ::testing::Test {
 protected:
  std::string home() const { return dir_.file("home"); }
  std::string db_path() const { return home() + "/.local/share/com.brenmark.quillo/quillo.sqlite"; }
  // This is the child's entire environment; nothing leaks in from the test runner, such as its own
  // data home or time zone.
  std::vector<std::string> env() const {
    return {"HOME=" + home(), "PATH=/usr/bin:/bin", "TZ=UTC0"};
  }
  // An empty `environment` selects `env()`, so a child with no variables at all cannot be
  // requested here.
  ProcessResult run(const std::string& input, std::vector<std::string> environment = {}) {
    ProcessOptions options;
    options.args = {"--mcp"};
    options.env = environment.empty() ? env() : std::move(environment);
    options.input = input;
    return run_process(QUILLO_BINARY_PATH, options);
  }

  quillo::testing::TempDir dir_;
};

// Six lines go in and three answers come out: the empty line, the blank line and the notification
// give none. The first line ends in a carriage return and the last has no newline, yet both are
// answered.
TEST_F(ServerProcess, AnswersLineByLineAndExitsZeroAtTheEndOfInput) {
  const ProcessResult r =
      run(ping(1) + "\r\n\n   \n" + ping(2) + "\n" +
          R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" + ping(3));
  EXPECT_EQ(r.out, pong(1) + pong(2) + pong(3));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited_with(0)) << r.status;
}

TEST_F(ServerProcess, CreatesTheDataFolderAndAnEmptyIndexWhenThereIsNone) {
  const ProcessResult r =
      run(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"index_overview"}})"
          "\n");
  EXPECT_TRUE(r.exited_with(0));
  // Only this part is searched for, because the answer also carries the same result as text
  // content.
  EXPECT_NE(r.out.find(R"("structuredContent":{"file_count":0,"last_indexed":null,)"
                       R"("total_size":"0 B","watched_folders":[]})"),
            std::string::npos)
      << r.out;
  ASSERT_TRUE(std::filesystem::exists(db_path()));
  Result<index::Connection> conn = index::open_index_connection(db_path());
  ASSERT_TRUE(conn.ok());
  // Each name exists once in a complete schema, so the count must be exactly 5; a missing table
  // lowers it.
  Result<index::Statement> stmt = conn->prepare(
      "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('files', 'scan_roots', 'files_fts', "
      "'organization_actions', 'organization_action_files')");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_int64(0), 5);
}

// A mask of 022 alone would leave new folders at 0755 and files at 0644, so 0700 and 0600 can only
// come from the server's own doing.
TEST_F(ServerProcess, WhatItCreatesIsPrivateWhateverTheUmask) {
  const mode_t old_mask = ::umask(022);  // the server inherits it
  const ProcessResult r = run(ping(1) + "\n");
  ::umask(old_mask);
  EXPECT_EQ(r.out, pong(1));
  // A failed lookup gives 07777, which equals none of the expected modes, so a missing path fails
  // the check instead of passing unnoticed.
  const auto mode_of = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  };
  const std::string data = home() + "/.local/share/com.brenmark.quillo";
  // The ordinary folders above it keep the usual modes.
  EXPECT_EQ(mode_of(home() + "/.local"), 0755u);
  EXPECT_EQ(mode_of(home() + "/.local/share"), 0755u);
  EXPECT_EQ(mode_of(data), 0700u);
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    entries.push_back(entry.path().filename().string());
    EXPECT_EQ(mode_of(entry.path().string()), 0600u) << entry.path();
  }
  // The listing also shows that no journal or other side file of the database stays behind after
  // exit.
  EXPECT_EQ(entries, std::vector<std::string>{"quillo.sqlite"});
}

// HOME is set as well, so the last check proves that the data home replaces the default place
// rather than adding to it.
TEST_F(ServerProcess, UsesTheDataHomeWhenItIsSet) {
  const std::string data_home = dir_.file("data");
  const ProcessResult r = run(ping(1) + "\n", {"HOME=" + home(), "XDG_DATA_HOME=" + data_home});
  EXPECT_EQ(r.out, pong(1));
  EXPECT_TRUE(std::filesystem::exists(data_home + "/com.brenmark.quillo/quillo.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(db_path()));
}

// The bytes C0 AF are an overlong form that UTF-8 forbids. The third line is well formed but goes
// unanswered, so reading stops at the bad line instead of skipping it.
TEST_F(ServerProcess, ALineThatIsNotUtf8EndsTheServerWithExitZero) {
  const ProcessResult r =
      run(ping(1) + "\n" + "{\"id\":2,\"method\":\"ping\xC0\xAF\"}\n" + ping(3) + "\n");
  EXPECT_EQ(r.out, pong(1));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited_with(0)) << r.status;
}

// `run_process` gives the child default signal handling, under which writing to the closed pipe
// would kill it by SIGPIPE. A normal exit shows that the server deals with the failed write
// itself.
TEST_F(ServerProcess, AGoneReaderEndsTheServerQuietlyInsteadOfKillingIt) {
  ProcessOptions options;
  options.args = {"--mcp"};
  options.env = env();
  options.input = ping(1) + "\n" + ping(2) + "\n";
  options.close_output_first = true;
  const ProcessResult r = run_process(QUILLO_BINARY_PATH, options);
  EXPECT_FALSE(WIFSIGNALED(r.status)) << "signal " << WTERMSIG(r.status);
  EXPECT_TRUE(r.exited_with(0)) << r.status;
  EXPECT_EQ(r.err, "");
}

// The server's standard streams are the protocol: a program that open_file starts must get
// neither, or whatever it prints would corrupt the answers (and the client would wait for it to
// close them).
TEST_F(ServerProcess, ProgramsStartedByToolsGetNoneOfTheProtocolStreams) {
  const std::string documents = home() + "/Documents";
  const std::string file = dir_.write("home/Documents/plan.txt", "plan");
  // The server has not run yet, so the test makes the folder before it can create the database
  // there.
  std::filesystem::create_directories(std::filesystem::path(db_path()).parent_path());
  {
    // The inner scope closes this connection before the server opens the same database.
    Result<index::Connection> conn = index::open_index_connection(db_path());
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(index::ensure_schema(*conn).ok());
    ASSERT_TRUE(index::index_file(*conn, file, documents).ok());
  }
  const std::string record = dir_.file("opened.txt");
  // The name matters: the folder comes first in the PATH given below, so a lookup of xdg-open
  // finds this script. The system folders stay in that PATH because the script needs readlink and
  // mv.
  testing::recording_program(dir_, "bin/xdg-open", record);

  const ProcessResult r =
      run(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"open_file",)"
          R"("arguments":{"path":")" +
              file +
              R"("}}})"
              "\n",
          {"HOME=" + home(), "PATH=" + dir_.file("bin") + ":/usr/bin:/bin"});
  // The result appears twice: as indented JSON inside a string, hence the escaped quotes and
  // newlines, and as a plain object.
  EXPECT_EQ(r.out, R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"opened\": \")" +
                       file + R"(\"\n}","type":"text"}],"structuredContent":{"opened":")" + file +
                       R"("}}})"
                       "\n");
  EXPECT_TRUE(r.exited_with(0));
  const std::optional<std::string> started = testing::wait_for_record(record);
  ASSERT_TRUE(started);
  EXPECT_NE(started->find("stdin:/dev/null\n"), std::string::npos) << *started;
  EXPECT_NE(started->find("stdout:/dev/null\n"), std::string::npos) << *started;
}

// Assistant applications often start the server with a bare environment. Without HOME the
// user database names the home folder (AssistantDbPath covers that lookup; here the data home
// keeps the test out of the real one), and nothing else from the environment is needed.
TEST_F(ServerProcess, StartsWithABareEnvironment) {
  const std::string data_home = dir_.file("bare");
  // Both rounds share one data home, so the first creates the database and the second opens an
  // existing one. The second also has a relative HOME, which must not disturb the start.
  for (const std::vector<std::string>& environment :
       {std::vector<std::string>{"XDG_DATA_HOME=" + data_home},
        std::vector<std::string>{"HOME=relative/home", "XDG_DATA_HOME=" + data_home}}) {
    const ProcessResult r = run(ping(1) + "\n", environment);
    EXPECT_EQ(r.out, pong(1));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited_with(0)) << r.status;
    EXPECT_TRUE(std::filesystem::exists(data_home + "/com.brenmark.quillo/quillo.sqlite"));
  }
}

// Standard output stays empty even though a ping is waiting, because a client reads that stream as
// protocol; the reason goes to standard error.
TEST_F(ServerProcess, StartUpFailuresWriteOneLineAndExitOne) {
  // The data home is a regular file: the folder cannot be made and the database not opened.
  {
    const std::string blocker = dir_.write("blocker", "not a folder");
    const ProcessResult r = run(ping(1) + "\n", {"HOME=" + home(), "XDG_DATA_HOME=" + blocker});
    EXPECT_EQ(r.err, "Quillo MCP: could not open " + blocker +
                         "/com.brenmark.quillo/quillo.sqlite: unable to open database file\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.exited_with(1)) << r.status;
  }
  // The database file is something else: the schema cannot be made.
  {
    const std::string data_home = dir_.file("garbage");
    // These bytes lack the SQLite header. SQLite opens such a file without complaint and reports
    // it at the first real access, hence a different message from the case above.
    dir_.write("garbage/com.brenmark.quillo/quillo.sqlite", std::string(4096, 'x'));
    const ProcessResult r = run(ping(1) + "\n", {"HOME=" + home(), "XDG_DATA_HOME=" + data_home});
    EXPECT_EQ(r.err, "Quillo MCP: could not open " + data_home +
                         "/com.brenmark.quillo/quillo.sqlite: file is not a database\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.exited_with(1)) << r.status;
  }
}

}  // namespace
}  // namespace quillo::mcp
