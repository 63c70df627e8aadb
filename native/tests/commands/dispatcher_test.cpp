/*
 * Drives the command dispatcher through a fake shell and checks which names it accepts, what the
 * commands answer and on which thread. The call helpers build a request around a fresh recording
 * responder, dispatch it and wait for the answer if the name was accepted, so a test can read the
 * result or error at once. Tests that need the database point the shell's data_dir at a scratch
 * folder and run setup_application before their first call; the others use a bare shell. The
 * worker test builds its requests by hand, because it has to look between the dispatch and the
 * answer.
 */
#include "lib/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "commands/scratch.h"
#include "lib/app/setup.h"
#include "lib/app/state.h"
#include "lib/commands/command_table.h"
#include "lib/commands/db_access.h"
#include "support/fake_shell.h"

namespace quillo::commands {
namespace {

using nlohmann::json;
using testing::FakeShell;
using testing::RecordingResponder;
using testing::ScratchDir;

constexpr char kPoisoned[] = "poisoned lock: another task failed inside";

struct Outcome {
  bool handled = false;
  // Shared with the request, so an answer given after the dispatch call has returned can still be
  // read here.
  std::shared_ptr<RecordingResponder> responder = std::make_shared<RecordingResponder>();

  std::optional<json> result() const { return responder->result(); }
  // The placeholder turns an unexpected success into a readable mismatch instead of an access to
  // an empty optional.
  std::string error() const { return responder->error().value_or("<no error>"); }
};

// An empty table selects the built-in commands through dispatch_command; any other table goes
// through dispatch_from. The args text must be valid JSON, since json::parse throws on anything
// else.
Outcome call_in(std::span<const CommandEntry> table, app::Shell& shell, std::string name,
                const std::string& args = "{}") {
  Outcome out;
  app::InvokeRequest request;
  request.command = std::move(name);
  request.args = json::parse(args);
  request.responder = out.responder;
  request.window_label = "main";
  out.handled = table.empty() ? dispatch_command(shell, std::move(request))
                              : dispatch_from(table, shell, std::move(request));
  // A refused name gets no answer, so only accepted requests are waited for. The wait lets callers
  // read the outcome of a worker command straight away.
  if (out.handled) {
    EXPECT_TRUE(out.responder->wait_for_answer());
  }
  return out;
}

Outcome call(app::Shell& shell, std::string name, const std::string& args = "{}") {
  return call_in({}, shell, std::move(name), args);
}

// The names this build serves. The clean-up, history and AI commands come with their modules.
const char* const kServed[] = {
    "search_files",         "search_folders",       "recent_files",     "files_by_paths",
    "list_file_extensions", "list_folder_children", "dashboard_stats",  "index_status",
    "reindex_now",          "list_scan_roots",      "add_scan_root",    "remove_scan_root",
    "find_duplicates",      "suggested_folders",    "open_file",        "reveal_file",
    "mcp_command",          "updates_enabled",      "show_main_window", "hide_quick_window",
};

TEST(Dispatch, NamesMatchOnlyExactly) {
  FakeShell shell;
  // The case with an embedded NUL passes its length, 10, explicitly. Built from the literal alone,
  // the string would end after 9 characters and be the valid name open_file.
  const std::string unknown[] = {
      "",
      "Open_file",
      "OPEN_FILE",
      "open_file ",
      " open_file",
      "open_fil",
      "open_files",
      "open-file",
      "plugin:app|version",
      "mcp_command\n",
      std::string("open_file\0", 10),
      "list_file_extensions_and_more_text",
  };
  for (const std::string& name : unknown) {
    SCOPED_TRACE(name);
    const Outcome out = call(shell, name);
    EXPECT_FALSE(out.handled);
    EXPECT_EQ(out.responder->answer_count(), 0);
  }
  // Setup has not run and the arguments are empty, so some of these commands can only answer an
  // error. That counts as an answer too, and there must be exactly one.
  for (const char* name : kServed) {
    SCOPED_TRACE(name);
    const Outcome out = call(shell, name);
    EXPECT_TRUE(out.handled);
    EXPECT_EQ(out.responder->answer_count(), 1);
  }
}

TEST(Dispatch, StateCommandsBeforeSetupAnswerTheStateRejection) {
  FakeShell shell;
  const Outcome out = call(shell, "list_file_extensions");
  EXPECT_EQ(out.error(), state_not_managed_text("list_file_extensions"));
}

TEST(Dispatch, WindowAndApplicationCommands) {
  FakeShell shell;
  EXPECT_EQ(call(shell, "hide_quick_window").result(), json(nullptr));  // no quick window yet
  EXPECT_EQ(call(shell, "updates_enabled").result(), json(false));
  // The key being present is enough to switch updates on, even with a null value.
  shell.settings["updater"] = nullptr;
  EXPECT_EQ(call(shell, "updates_enabled").result(), json(true));

  // One command has to undo both states, give the window focus and leave the quick window hidden.
  shell.windows["main"].visible = false;
  shell.windows["main"].minimized = true;
  shell.windows["quick"] = testing::FakeWindow{};
  EXPECT_EQ(call(shell, "show_main_window").result(), json(nullptr));
  EXPECT_TRUE(shell.windows["main"].visible);
  EXPECT_FALSE(shell.windows["main"].minimized);
  EXPECT_TRUE(shell.windows["main"].focused);
  EXPECT_FALSE(shell.windows["quick"].visible);

  const auto path = call(shell, "mcp_command").result();
  ASSERT_TRUE(path.has_value());
  // The command answers the path of the running executable, which here is the test binary itself.
  EXPECT_EQ(*path, json(std::filesystem::canonical("/proc/self/exe").string()));
}

TEST(Dispatch, FailuresAnswerPlainTextRejections) {
  FakeShell shell;
  const Outcome gone = call(shell, "open_file", R"({"path":"/no/such/file.txt"})");
  EXPECT_EQ(gone.error(), "This file was moved or deleted since it was indexed.");
  // A null argument is reported as the wrong type, an absent one as missing.
  EXPECT_EQ(call(shell, "open_file", R"({"path":null})").error(),
            "Command open_file got an invalid argument path: expected a string, found null");
  EXPECT_EQ(call(shell, "reveal_file").error(),
            "Command reveal_file is missing its argument path.");
}

// Commands that fail on purpose, going through the same lock path as the real ones.
Answer throws_holding_lock(app::Shell& shell, const json&, std::string_view name) {
  auto state = require_state(shell, name);
  if (!state) return state.error();
  // The exception leaves the callback while the database lock is held, and that is what poisons
  // it.
  return with_db(**state,
                 [](index::Connection&) -> Answer { throw std::runtime_error("disk on fire"); });
}
// An int carries no message, so the answer ends at "failed unexpectedly" with no detail after it.
Answer throws_without_lock(app::Shell&, const json&, std::string_view) { throw 42; }

// The first and last entries share one function and differ only in where it runs, so both threads
// are tested with the same failure.
const CommandEntry kFailing[] = {
    {"throws_holding_lock", throws_holding_lock},
    {"throws_without_lock", throws_without_lock},
    {"throws_on_worker", throws_holding_lock, Runs::kOnWorker},
};

// On the main thread or on a worker, a command that throws is answered the same way.
TEST(Dispatch, ACommandThatThrowsIsAnsweredAndPoisonsTheLockItHeld) {
  for (const std::string name : {"throws_holding_lock", "throws_on_worker"}) {
    SCOPED_TRACE(name);
    // A poisoned lock stays poisoned, so each pass needs its own folder and shell. The folder is
    // declared first so that it is removed only after the shell is destroyed.
    ScratchDir dir;
    FakeShell shell;
    shell.data_dir = dir / "data";
    ASSERT_TRUE(app::setup_application(shell).ok());

    // This must come before the fatal call: it shows that a throw without the lock leaves the
    // database usable.
    const Outcome plain = call_in(kFailing, shell, "throws_without_lock");
    EXPECT_TRUE(plain.handled);
    EXPECT_EQ(plain.error(), "Command throws_without_lock failed unexpectedly");
    EXPECT_FALSE(shell.state()->db.is_poisoned());
    EXPECT_EQ(call(shell, "list_file_extensions").result(), json::array());

    const Outcome fatal = call_in(kFailing, shell, name);
    EXPECT_TRUE(fatal.handled);
    EXPECT_EQ(fatal.responder->answer_count(), 1);
    EXPECT_EQ(fatal.error(), "Command " + name + " failed unexpectedly: disk on fire");
    // Both sides are true for throws_on_worker and false for throws_holding_lock, so one check
    // covers both passes.
    EXPECT_EQ(fatal.responder->answer_thread() != std::this_thread::get_id(),
              name == "throws_on_worker");
    EXPECT_TRUE(shell.state()->db.is_poisoned());

    // From now on every command on the database answers the poisoned text, the others still
    // work.
    EXPECT_EQ(call(shell, "list_file_extensions").error(), kPoisoned);
    EXPECT_EQ(call(shell, "search_files", R"({"request":{}})").error(), kPoisoned);
    EXPECT_EQ(call(shell, "updates_enabled").result(), json(false));
    EXPECT_TRUE(call(shell, "suggested_folders").result().has_value());
    EXPECT_EQ(call(shell, "hide_quick_window").result(), json(nullptr));
  }
}

// The event loop runs on the thread that dispatches, so no command that can wait (on the
// database lock, the disk, another program or the network) may run inside the dispatch call.
TEST(Dispatch, CommandsThatCanWaitAnswerFromAWorkerAfterTheDispatchReturns) {
  ScratchDir dir;
  FakeShell shell;
  shell.data_dir = dir / "data";
  ASSERT_TRUE(app::setup_application(shell).ok());
  struct Case {
    const char* name;
    const char* args;
    bool on_worker;
  };
  // Cases with a missing argument, such as reveal_file with {}, still expect a worker: even that
  // rejection must not come from inside the dispatch call.
  const Case cases[] = {
      {"search_files", R"({"request":{"keywords":"a"}})", true},
      {"search_folders", R"({"request":{"keywords":"a"}})", true},
      {"recent_files", R"({"limit":5})", true},
      {"files_by_paths", R"({"paths":["/x"]})", true},
      {"list_file_extensions", "{}", true},
      {"list_folder_children", "{}", true},
      {"dashboard_stats", "{}", true},
      {"list_scan_roots", "{}", true},
      {"add_scan_root", R"({"path":"/no/such/folder"})", true},
      {"remove_scan_root", R"({"id":12345})", true},
      {"cleanup_suggestions", "{}", true},
      {"execute_cleanup_suggestion", "{}", true},
      {"list_organization_actions", "{}", true},
      {"revert_organization_action", R"({"id":12345})", true},
      {"ai_interpret_search", R"({"description":"  "})", true},
      {"ai_cleanup_suggestions", R"({"limit":"many"})", true},
      {"open_file", R"({"path":"/no/such/file.txt"})", true},
      {"reveal_file", "{}", true},
      {"index_status", "{}", false},
      {"reindex_now", "{}", false},
      {"suggested_folders", "{}", false},
      {"mcp_command", "{}", false},
      {"updates_enabled", "{}", false},
      {"show_main_window", "{}", false},
      {"hide_quick_window", "{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto responder = std::make_shared<RecordingResponder>();
    app::InvokeRequest request;
    request.command = c.name;
    request.args = json::parse(c.args);
    request.responder = responder;
    // Without the hold, a quick worker could answer before the count is read. With it, open_file
    // shows 0 answers here and 1 after the release, while index_status already shows 1.
    shell.hold_jobs();
    EXPECT_TRUE(dispatch_command(shell, std::move(request)));
    EXPECT_EQ(responder->answer_count(), c.on_worker ? 0 : 1);
    shell.release_jobs();
    ASSERT_TRUE(responder->wait_for_answer());
    // Counted again because releasing the jobs must not bring a second answer to a command that
    // already gave one.
    EXPECT_EQ(responder->answer_count(), 1);
    EXPECT_EQ(responder->answer_thread() != std::this_thread::get_id(), c.on_worker);
  }
  // Answers from a worker are the ones the command always gave.
  EXPECT_EQ(call(shell, "add_scan_root", R"({"path":"/no/such/folder"})").error(),
            "Could not read folder: No such file or directory (os error 2)");
  EXPECT_EQ(call(shell, "execute_cleanup_suggestion").error(),
            "Command execute_cleanup_suggestion is missing its argument suggestion.");
  // The missing folder was refused both in the loop and just above, and neither attempt may leave
  // a scan root behind.
  EXPECT_EQ(call(shell, "list_scan_roots").result(), json::array());
}

}  // namespace
}  // namespace quillo::commands
