// The clean-up and history commands through the dispatcher, on real files and the state that
// the setup step makes.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "commands/command_calls.h"
#include "commands/scratch.h"
#include "lib/app/setup.h"
#include "lib/app/state.h"
#include "lib/commands/args.h"
#include "lib/commands/dispatcher.h"
#include "lib/index/store.h"
#include "support/fake_shell.h"

namespace quillo::commands {
namespace {

using nlohmann::json;
using testing::FakeShell;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

using testing::Call;

// Gives each test its own scratch folder, a shell and an application set up as in real use. Tests
// put files in with add_file and then go through call, so the commands see the same database the
// fixture writes to.
class CleanupCommandsTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  FakeShell shell;
  std::shared_ptr<app::AppState> state;
  // Built from dir, so dir has to stay declared above it: members are initialised in the order of
  // declaration.
  std::string root = dir / "root";

  void SetUp() override {
    // Has to be in place before the setup step runs, so that the application's data goes into the
    // scratch folder.
    shell.data_dir = dir / "data";
    ASSERT_TRUE(app::setup_application(shell).ok());
    state = shell.state();
    // Lets background indexing come to rest before a test adds files of its own. The wait is
    // bounded at 3000 steps of 10 ms, about 30 seconds, so a stuck run cannot hang the test here.
    for (int i = 0; i < 3000 && state->index->running.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Background jobs must end while the shell, the state and the scratch folder still exist; the
  // members are destroyed right after this.
  void TearDown() override { shell.wait_for_jobs(); }

  // Also checks that the dispatcher knows the command and that the answer has arrived, so tests
  // can go straight to the text, result or error.
  Call call(std::string name, const json& args = json::object()) {
    Call out = testing::dispatch_call(shell, std::move(name), args);
    EXPECT_TRUE(out.handled);
    EXPECT_TRUE(out.responder->answered());
    return out;
  }

  // Writes a file and indexes it at once, without a scan. An mtime of 0 keeps the time of writing,
  // so such a file is recent.
  void add_file(const std::string& path, int64_t mtime = 0) {
    write_file(path, "content of " + path);
    if (mtime != 0) {
      // The time is changed before indexing, because the index entry has to carry the old time for
      // the stale rule to find it. The two entries are the access and the modification time.
      const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    // The lock is held until the function returns. It must be free again before a test calls a
    // command, since the commands take the same lock.
    auto db = state->db.lock();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(index::index_file(**db, path, root).ok());
  }

  void poison() { testing::poison_db_lock(*state); }
};

TEST_F(CleanupCommandsTest, SuggestionLimits) {
  // With nothing indexed the command succeeds with an empty array rather than failing.
  EXPECT_EQ(call("cleanup_suggestions").text(), "[]");
  // 35 groups are more than the 30 a single answer may hold, so the limit of 100 shows the upper
  // bound at work.
  for (int g = 0; g < 35; ++g) {
    // Letters keep the groups apart, as numbers do not count towards the revision key: "planaa 1"
    // and "planaa 2" form one group.
    const std::string key = "plan" + std::string(1, static_cast<char>('a' + g % 26)) +
                            std::string(1, static_cast<char>('a' + g / 26));
    add_file(root + "/" + key + " 1.txt");
    add_file(root + "/" + key + " 2.txt");
  }
  struct Case {
    json args;
    size_t count;
  } cases[] = {{json::object(), 8},   {{{"limit", nullptr}}, 8}, {{{"limit", 0}}, 1},
               {{{"limit", -5}}, 1},  {{{"limit", 1}}, 1},       {{{"limit", 3}}, 3},
               {{{"limit", 100}}, 30}};
  // A null limit acts like an absent one and gives 8. Numbers outside 1 to 30 are pulled to the
  // nearer bound and are not refused.
  for (const Case& c : cases) {
    auto r = call("cleanup_suggestions", c.args).result();
    ASSERT_TRUE(r.has_value()) << c.args.dump();
    EXPECT_EQ(r->size(), c.count) << c.args.dump();
    EXPECT_EQ((*r)[0]["kind"], "Similar files");
  }
  // A number sent as text is refused, not converted, unlike a number out of range.
  EXPECT_EQ(call("cleanup_suggestions", {{"limit", "3"}}).error(),
            invalid_argument_text("cleanup_suggestions", "limit",
                                  "expected an integer in the signed 64-bit range, found a "
                                  "string"));
}

TEST_F(CleanupCommandsTest, ASuggestionHandedBackIsExecutedListedAndReverted) {
  // The old modification time makes this lone, small file stale, and it has no partner for a
  // revision group. The answer therefore holds one suggestion.
  add_file(root + "/old letter.txt", 1'000'000'000);
  const auto suggestions = call("cleanup_suggestions").result();
  ASSERT_TRUE(suggestions.has_value());
  ASSERT_EQ(suggestions->size(), 1u);
  const json stale = (*suggestions)[0];
  EXPECT_EQ(stale["id"], "stale-files");

  // The suggestion goes back exactly as it was received, which is what the page does. This ties
  // the writer's JSON form to the reader's.
  const Call executed =
      call("execute_cleanup_suggestion", {{"suggestion", stale}, {"remark", stale["reason"]}});
  auto action = executed.result();
  ASSERT_TRUE(action.has_value()) << executed.error();
  // Looks at the raw text, because the parsed object sorts its keys and could not show that id is
  // written first.
  EXPECT_EQ(executed.text().rfind("{\"id\":", 0), 0u) << executed.text();
  EXPECT_EQ((*action)["action_type"], "stash");
  EXPECT_EQ((*action)["reverted_at"], nullptr);
  // The place in the stash is chosen by the command, so the test takes it from the answer and
  // checks just the folder it starts with.
  const std::string new_path = (*action)["files"][0]["new_path"];
  EXPECT_EQ(new_path.rfind(dir / "data/Quillo Stash/", 0), 0u) << new_path;
  EXPECT_TRUE(read_file(new_path).has_value());
  EXPECT_FALSE(std::filesystem::exists(root + "/old letter.txt"));

  const auto listed = call("list_organization_actions").result();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  // The whole entry must match, so the answer given on execution and the one later read from the
  // history cannot drift apart.
  EXPECT_EQ((*listed)[0], *action);

  // The answer is the list of actions, not the single one, hence the index 0 below.
  const auto reverted = call("revert_organization_action", {{"id", (*action)["id"]}}).result();
  ASSERT_TRUE(reverted.has_value());
  EXPECT_TRUE((*reverted)[0]["reverted_at"].is_number_integer());
  EXPECT_TRUE(std::filesystem::exists(root + "/old letter.txt"));
  // A second revert has to fail, as the file is already back in its place and the stash no longer
  // holds it.
  EXPECT_EQ(call("revert_organization_action", {{"id", (*action)["id"]}}).error(),
            "This action has already been reverted.");
}

// Checks through the command that the filter for working trees is applied before the rules run, to
// both forms of marker.
TEST_F(CleanupCommandsTest, SuggestionsLeaveVersionControlWorkingTreesAlone) {
  // Old enough that each file added below would count as stale. A file absent from the answer is
  // thus absent because of its folder and not its age.
  constexpr int64_t kOld = 1'000'000'000;
  // app carries a .git folder and tool a .git file, the form Git uses for submodules. The folder
  // projects above them is unmarked, so its notes.txt stays a candidate.
  std::filesystem::create_directories(root + "/projects/app/.git");
  write_file(root + "/projects/tool/.git", "gitdir: ../.git/modules/tool\n");
  for (const std::string name :
       {"projects/app/src/main.cpp", "projects/app/src/main copy.cpp", "projects/tool/build.sh",
        "projects/notes.txt", "old letter.txt", "budget plan.txt", "budget plan.ods"}) {
    add_file(root + "/" + name, kOld);
  }
  const auto suggestions = call("cleanup_suggestions").result();
  ASSERT_TRUE(suggestions.has_value());
  std::vector<std::string> offered;
  for (const json& s : *suggestions) {
    // Collects the paths over all suggestions without removing repeats, so a file offered twice
    // counts twice.
    for (const json& f : s["files"]) offered.push_back(f["path"]);
  }
  std::sort(offered.begin(), offered.end());
  // The budget files appear twice, once as a revision group and once as stale files. The two main
  // files would have formed a group as well, had their tree not been left out.
  EXPECT_EQ(offered,
            (std::vector<std::string>{root + "/budget plan.ods", root + "/budget plan.ods",
                                      root + "/budget plan.txt", root + "/budget plan.txt",
                                      root + "/old letter.txt", root + "/projects/notes.txt"}));
}

TEST_F(CleanupCommandsTest, RefusedArgumentsMoveNothing) {
  add_file(root + "/a.txt");
  // Complete enough to be read, since the absent members are optional. With it the bad remark is
  // what gets refused in one case, and the empty file list in another.
  const json good =
      json::parse(R"({"id":"x","kind":"k","action":"stash","title":"t","reason":"r","files":[]})");
  struct Case {
    std::string command;
    json args;
    std::string error;
  } cases[] = {
      {"execute_cleanup_suggestion", json::object(),
       missing_argument_text("execute_cleanup_suggestion", "suggestion")},
      {"execute_cleanup_suggestion",
       {{"suggestion", "x"}},
       invalid_argument_text("execute_cleanup_suggestion", "suggestion",
                             "invalid type: string \"x\", expected struct CleanupSuggestion")},
      {"execute_cleanup_suggestion",
       {{"suggestion", json::parse(R"({"id":"x"})")}},
       invalid_argument_text("execute_cleanup_suggestion", "suggestion", "missing field `kind`")},
      {"execute_cleanup_suggestion",
       {{"suggestion", good}, {"remark", 5}},
       invalid_argument_text("execute_cleanup_suggestion", "remark",
                             "expected a string, found the integer 5")},
      {"execute_cleanup_suggestion",
       {{"suggestion", good}},
       "This suggestion does not include any files."},
      {"revert_organization_action", json::object(),
       missing_argument_text("revert_organization_action", "id")},
      {"revert_organization_action",
       {{"id", "1"}},
       invalid_argument_text("revert_organization_action", "id",
                             "expected an integer in the signed 64-bit range, found a string")},
  };
  // The expected texts come from the helpers the commands' readers use, with the detail spelled
  // out in the table.
  for (const Case& c : cases) EXPECT_EQ(call(c.command, c.args).error(), c.error) << c.args.dump();
  EXPECT_TRUE(std::filesystem::exists(root + "/a.txt"));
  // A refusal must leave no trace in the history either, or the page would offer to revert
  // something that did not happen.
  EXPECT_EQ(call("list_organization_actions").text(), "[]");
}

// Suggestions reach the executor from the page and from the AI service: a crafted folder or
// file record moves nothing and leaves no history entry.
TEST_F(CleanupCommandsTest, CraftedSuggestionsMoveNothing) {
  // This file exists and is indexed, so the first three cases are refused for their folder or name
  // and not for the file.
  add_file(root + "/a.desktop");
  {
    // The braces end the lock before the commands below need it.
    auto db = state->db.lock();
    ASSERT_TRUE(db.ok());
    // Registers the root as a scanned folder. The check on target folders needs one to measure
    // against, and add_file alone does not register it.
    ASSERT_TRUE(index::insert_scan_root(**db, root, 1).ok());
  }
  // Written without indexing, as the last case needs a file that exists on disk but is unknown to
  // the index.
  write_file(dir / "key", "secret");
  // Claims the scanned root as its source whatever the path is, so for the key file the record
  // contradicts itself. The command has to go by the index and not by what the record says.
  auto file_record = [&](const std::string& path) {
    return json{{"id", 1},         {"path", path},    {"name", "x"},        {"extension", ""},
                {"size_bytes", 1}, {"indexed_at", 1}, {"source_root", root}};
  };
  struct Case {
    std::string name, action, file;
    json folder, new_name;
    std::string error;
  } cases[] = {
      {"an AI folder outside every root", "move", root + "/a.desktop", dir / "autostart", nullptr,
       "This move suggestion's target folder is outside the folders Quillo indexes: " +
           dir / "autostart"},
      {"an AI folder going up", "move", root + "/a.desktop", "../autostart", nullptr,
       "This move suggestion's target folder cannot contain \"..\"."},
      {"an AI name going up", "rename", root + "/a.desktop", nullptr, "..",
       "This rename suggestion's new name cannot be used as a file name."},
      {"a page record of a file the index does not hold", "stash", dir / "key", nullptr, nullptr,
       "This file is not in the index: " + dir / "key"},
  };
  for (const Case& c : cases) {
    json s = json::parse(R"({"id":"ai-0","kind":"AI: tidy","title":"t","reason":"r"})");
    s["action"] = c.action;
    // A null folder or name reads like an absent one, so one table serves the move, rename and
    // stash cases.
    s["suggested_folder"] = c.folder;
    s["suggested_name"] = c.new_name;
    s["files"] = json::array({file_record(c.file)});
    EXPECT_EQ(call("execute_cleanup_suggestion", {{"suggestion", s}}).error(), c.error) << c.name;
    // Checked after each case rather than once at the end, so a stray entry is pinned on the case
    // that made it.
    EXPECT_EQ(call("list_organization_actions").text(), "[]") << c.name;
  }
  EXPECT_EQ(read_file(dir / "key"), "secret");
  EXPECT_TRUE(std::filesystem::exists(root + "/a.desktop"));
  // The target folder must not be created either, even though no file reached it.
  EXPECT_FALSE(std::filesystem::exists(dir / "autostart"));
}

TEST_F(CleanupCommandsTest, APoisonedLockFailsEveryCommand) {
  add_file(root + "/a.txt");
  // A complete move of an indexed file, so that the broken lock is what stops it and not an
  // earlier check of the arguments.
  json s = json::parse(R"({"id":"x","kind":"k","action":"move","title":"t","reason":"r"})");
  s["suggested_folder"] = root + "/out";
  s["files"] = json::array({{{"id", 1},
                             {"path", root + "/a.txt"},
                             {"name", "a.txt"},
                             {"extension", "txt"},
                             {"size_bytes", 1},
                             {"indexed_at", 1},
                             {"source_root", root}}});
  // Comes after add_file, which needs a working lock itself.
  poison();
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(call("cleanup_suggestions").error(), poisoned);
  EXPECT_EQ(call("execute_cleanup_suggestion", {{"suggestion", s}, {"remark", nullptr}}).error(),
            poisoned);
  EXPECT_EQ(call("list_organization_actions").error(), poisoned);
  EXPECT_EQ(call("revert_organization_action", {{"id", 1}}).error(), poisoned);
  // The move must fail before it touches the disk: a file moved without a history entry could not
  // be reverted.
  EXPECT_TRUE(std::filesystem::exists(root + "/a.txt"));
}

TEST_F(CleanupCommandsTest, StashWithoutADataFolderFails) {
  add_file(root + "/a.txt");
  // Replaced after SetUp has run with a working folder, so the failure arises when the stash needs
  // its place and not during setup.
  shell.data_dir = make_error("no home folder");
  json s = json::parse(R"({"id":"x","kind":"k","action":"stash","title":"t","reason":"r"})");
  s["files"] = json::array({{{"id", 1},
                             {"path", root + "/a.txt"},
                             {"name", "a.txt"},
                             {"extension", "txt"},
                             {"size_bytes", 1},
                             {"indexed_at", 1},
                             {"source_root", root}}});
  // The cause given by the shell is kept at the end of the message, so the user sees why the
  // folder could not be found.
  EXPECT_EQ(call("execute_cleanup_suggestion", {{"suggestion", s}}).error(),
            "Could not resolve Quillo data folder: no home folder");
  EXPECT_TRUE(std::filesystem::exists(root + "/a.txt"));
}

}  // namespace
}  // namespace quillo::commands
