// open_file and show_in_folder: the index lookup before anything is started, the paths that
// reach the desktop, and how the desktop's failures come back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/commands/file_actions.h"
#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "lib/platform/launcher.h"
#include "mcp/mcp_fixture.h"
#include "mcp/tool_calls.h"

namespace quillo::mcp {
namespace {

using nlohmann::json;
using testing::McpIndexTest;
using testing::recording_program;
using testing::wait_for_record;

// Keeps the tool calls away from the real desktop. The two services only note the path they were
// handed and return a status the test chooses, so a test can tell whether a call got past the
// index lookup, and with which path.
class OpenTools : public McpIndexTest {
 protected:
  // The callbacks capture `this` and read the status members when they run, so a test may set a
  // failure after construction and the next call returns it.
  OpenTools() {
    services_.open_file = [this](const std::string& path) {
      opened_.push_back(path);
      return open_status_;
    };
    services_.show_in_folder = [this](const std::string& path) {
      shown_.push_back(path);
      return show_status_;
    };
    // The base class has opened the index by now, so each test starts with this one file both on
    // disk and indexed.
    report_ = add_file("Reports/Report Q3.pdf", "pdf", 1700000000);
  }

  // Goes straight to the tool dispatcher, so tests see the tool's own result or error text without
  // the JSON-RPC envelope around it.
  Result<json> call(std::string_view name, const json& arguments) {
    return call_tool(name, arguments, conn_, db_path_, services_);
  }

  ToolServices services_;
  std::vector<std::string> opened_, shown_;
  // Left as constructed, a status counts as success; only the failure test replaces them.
  Status open_status_, show_status_;
  std::string report_;
};

// Both tools must turn a path away before the desktop is involved. A folder or a file that exists
// on disk is refused like an unknown one, because only indexed files count.
TEST_F(OpenTools, OnlyAnIndexedPathReachesTheDesktop) {
  std::string other_case = report_;
  // Both names are 9 characters long, so only the case changes and the rest of the path stays as
  // indexed.
  other_case.replace(other_case.find("Report Q3"), 9, "report q3");
  // Without an error the call must succeed and answer with `report_`, however the argument was
  // padded.
  struct Case {
    json arguments;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {{{"path", report_}}, std::nullopt},
      {{{"path", "  " + report_ + "\t"}}, std::nullopt},  // used trimmed
      {{{"path", other_case}}, kPathNotIndexedText},
      {{{"path", root() + "/Reports"}}, kPathNotIndexedText},
      {{{"path", "/etc/passwd"}}, kPathNotIndexedText},
      {{{"path", "   "}}, kPathNeededText},
      {{{"path", 7}}, kPathNeededText},
      {json::object(), kPathNeededText},
  };
  for (const char* tool : {"open_file", "show_in_folder"}) {
    // The key names the member in the tool's answer and also selects which recording vector should
    // have been filled.
    const std::string key = std::string(tool) == "open_file" ? "opened" : "shown";
    for (const Case& c : cases) {
      // One fixture serves the whole loop, so paths left from the previous case would spoil the
      // emptiness checks.
      opened_.clear();
      shown_.clear();
      Result<json> outcome = call(tool, c.arguments);
      if (c.error) {
        ASSERT_FALSE(outcome.ok()) << tool << " " << c.arguments.dump();
        EXPECT_EQ(outcome.error_text(), *c.error);
        EXPECT_TRUE(opened_.empty() && shown_.empty()) << tool << " " << c.arguments.dump();
      } else {
        ASSERT_TRUE(outcome.ok()) << outcome.error_text();
        EXPECT_EQ(quillo::json::dump_compact(*outcome), json({{key, report_}}).dump());
        EXPECT_EQ(key == "opened" ? opened_ : shown_, std::vector<std::string>{report_});
        // The other service must stay untouched, which would catch the two tools being wired the
        // wrong way round.
        EXPECT_TRUE((key == "opened" ? shown_ : opened_).empty());
      }
    }
  }
}

// Trimming must not hide a file whose real name ends in white space: a path that matches the index
// as given is used unchanged.
TEST_F(OpenTools, ANameEndingInWhiteSpaceIsReachedByTheExactPathSearchFilesGave) {
  const std::string spaced = add_file("Reports/draft ", "x", 1700000000);
  const std::string tabbed = add_file("Reports/list.txt\t", "y", 1700000000);
  struct Case {
    std::string given;
    std::optional<std::string> used;
  };
  // With "draft " indexed, one more space matches nothing: neither "draft  " as given nor "draft"
  // once trimmed is in the index. The bare "draft" is refused too, so the lookup never guesses at
  // missing white space.
  const Case cases[] = {
      {spaced, spaced},
      {tabbed, tabbed},
      {spaced + " ", std::nullopt},
      {root() + "/Reports/draft", std::nullopt},
  };
  for (const char* tool : {"open_file", "show_in_folder"}) {
    const std::string key = std::string(tool) == "open_file" ? "opened" : "shown";
    for (const Case& c : cases) {
      opened_.clear();
      shown_.clear();
      Result<json> outcome = call(tool, {{"path", c.given}});
      const std::vector<std::string>& reached = key == "opened" ? opened_ : shown_;
      if (!c.used) {
        ASSERT_FALSE(outcome.ok()) << tool << " [" << c.given << "]";
        EXPECT_EQ(outcome.error_text(), kPathNotIndexedText);
        EXPECT_TRUE(reached.empty());
        continue;
      }
      ASSERT_TRUE(outcome.ok()) << tool << " [" << c.given << "] " << outcome.error_text();
      EXPECT_EQ(*outcome, json({{key, *c.used}}));
      EXPECT_EQ(reached, std::vector<std::string>{*c.used});
    }
  }
}

// The two texts differ, so each tool is shown to pass on its own service's error word for word.
TEST_F(OpenTools, TheDesktopsFailureIsTheToolsMessage) {
  open_status_ = make_error("No such file or directory");
  show_status_ = make_error("Permission denied");
  Result<json> opened = call("open_file", {{"path", report_}});
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error_text(), "No such file or directory");
  Result<json> shown = call("show_in_folder", {{"path", report_}});
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error_text(), "Permission denied");
}

// The request has no id, so it gets no answer and the tool must not run either. `services_` is
// handed over explicitly; with the default, empty services the recording would stay empty whatever
// the loop did.
TEST_F(OpenTools, ANotificationRunsNoTool) {
  EXPECT_EQ(serve(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"open_file",)"
                  R"("arguments":{"path":")" +
                      report_ +
                      R"("}}})"
                      "\n",
                  services_),
            "");
  EXPECT_TRUE(opened_.empty());
}

TEST_F(OpenTools, TheRealDesktopActionsCheckTheFileAndStartProgramsWithoutOurStreams) {
  const std::string opened_record = dir_.file("opened.txt");
  const std::string shown_record = dir_.file("shown.txt");
  // The lambdas below hold this by reference, so it has to outlive the calls made through `real`.
  platform::LauncherPrograms programs;
  programs.opener = recording_program(dir_, "bin/opener", opened_record);
  programs.bus_call = recording_program(dir_, "bin/bus-call", shown_record);
  ToolServices real;
  real.open_file = [&](const std::string& path) {
    return commands::open_indexed_file(path, programs);
  };
  real.show_in_folder = [&](const std::string& path) {
    return commands::reveal_in_explorer(path, programs);
  };

  Result<json> opened = call_tool("open_file", {{"path", report_}}, conn_, db_path_, real);
  ASSERT_TRUE(opened.ok()) << opened.error_text();
  // The tool returns without waiting for the program, so the record is polled for. It is renamed
  // into place when finished, so it is never read half written.
  const std::optional<std::string> record = wait_for_record(opened_record);
  ASSERT_TRUE(record);
  // The prefix and the newline enclose the whole argument list, so the file's URI must be all the
  // opener received.
  EXPECT_NE(record->find("args:" + platform::file_uri(report_) + "\n"), std::string::npos)
      << *record;
  EXPECT_NE(record->find("stdin:/dev/null\n"), std::string::npos) << *record;
  EXPECT_NE(record->find("stdout:/dev/null\n"), std::string::npos) << *record;

  // Deleted since it was indexed: open_file refuses, show_in_folder still shows its place.
  std::filesystem::remove(report_);
  // The index row is still there, so the lookup succeeds and the refusal comes from the check of
  // the file itself.
  Result<json> gone = call_tool("open_file", {{"path", report_}}, conn_, db_path_, real);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error_text(), "This file was moved or deleted since it was indexed.");
  Result<json> shown = call_tool("show_in_folder", {{"path", report_}}, conn_, db_path_, real);
  ASSERT_TRUE(shown.ok()) << shown.error_text();
  EXPECT_EQ(quillo::json::dump_compact(*shown), json({{"shown", report_}}).dump());
  const std::optional<std::string> shown_by = wait_for_record(shown_record);
  ASSERT_TRUE(shown_by);
  EXPECT_NE(shown_by->find("org.freedesktop.FileManager1.ShowItems"), std::string::npos);
  EXPECT_NE(shown_by->find("stdin:/dev/null\n"), std::string::npos) << *shown_by;
  EXPECT_NE(shown_by->find("stdout:/dev/null\n"), std::string::npos) << *shown_by;
}

}  // namespace
}  // namespace quillo::mcp
