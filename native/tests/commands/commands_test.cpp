// The command table through the dispatcher, against a real state made by the setup step.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "commands/command_calls.h"
#include "commands/scratch.h"
#include "lib/app/setup.h"
#include "lib/app/state.h"
#include "lib/commands/command_table.h"
#include "lib/commands/db_access.h"
#include "lib/commands/dispatcher.h"
#include "lib/index/indexer.h"
#include "lib/index/store.h"
#include "lib/platform/launcher.h"
#include "support/fake_shell.h"

namespace quillo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeShell;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_file;
using testing::write_recording_script;

// Compared whole with a command's error, so a differently worded failure does not pass for the
// poisoned lock.
constexpr char kPoisoned[] = "poisoned lock: another task failed inside";

using testing::Call;

class CommandsTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: `dir` must exist before `path_env`
  // reads it, and it outlives the shell and the state that use its files. `bin` is put in front of
  // the old PATH, so a lookup finds the recording scripts before the desktop's programs.
  ScratchDir dir;
  // Programs the file commands start are recording scripts, never the desktop's own.
  ScopedEnv path_env{"PATH", dir / "bin" + ":" + std::string(::getenv("PATH"))};
  FakeShell shell;
  std::shared_ptr<app::AppState> state;

  // The scripts and the data folder are in place before setup runs, because setup may already use
  // them. `state` stays null when setup fails, since the assertion leaves this function at once.
  void SetUp() override {
    write_recording_script(dir / "bin/xdg-open", dir / "opened");
    write_recording_script(dir / "bin/gdbus", dir / "shown");
    shell.data_dir = dir / "data";
    ASSERT_TRUE(app::setup_application(shell).ok());
    state = shell.state();
    wait_until_idle();
  }
  // Runs even when SetUp failed. Held jobs are released before the wait, so a test that stopped
  // between `hold_jobs` and `release_jobs` does not leave them stuck.
  void TearDown() override {
    shell.release_jobs();
    shell.wait_for_jobs();
    wait_until_idle();
  }

  // Polls for at most 3000 x 10 ms, about 30 seconds, and then returns without failing, so a pass
  // that hangs shows up in the caller's own checks. It returns at once if no pass is running at
  // the call. The null check serves TearDown after a failed setup.
  void wait_until_idle() {
    for (int i = 0; i < 3000 && state && state->index->running.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  Call call(std::string name, const json& args = json::object()) {
    return testing::dispatch_call(shell, std::move(name), args);
  }

  // An assertion that fails in here ends only this helper, not the test that called it; the test
  // goes on and fails at its next check of the rows.
  void index_real_file(const std::string& path, const std::string& root) {
    testing::index_real_file(*state, path, root);
  }
  void poison_db_lock() { testing::poison_db_lock(*state); }
};

// The order is checked on the raw text because a parsed `json` object sorts its keys and would
// hide a change.
TEST_F(CommandsTest, RecordsKeepTheirKeyOrder) {
  index_real_file(dir / "root/a.txt", dir / "root");
  const Call stats = call("dashboard_stats");
  // The prefix is 29 characters long: 17 up to and including the 0, then the comma and
  // `"file_count`. The folder count is 0 although a file is indexed, because `index_real_file`
  // adds no scan root.
  EXPECT_EQ(stats.text().substr(0, 29), "{\"folder_count\":0,\"file_count");
  EXPECT_NE(stats.text().find(",\"latest_indexed_at\":"), std::string::npos);
  EXPECT_NE(stats.text().find(",\"total_size_bytes\":"), std::string::npos);

  const Call files = call("files_by_paths", {{"paths", {dir / "root/a.txt"}}});
  const std::string text = files.text();
  std::vector<size_t> at;
  // The position of each key is collected in the expected order, so rising positions prove the
  // order. The check against npos is needed as well: npos is the largest size_t, so a missing last
  // key would still leave the list sorted.
  for (const char* key :
       {"\"id\"", "\"path\"", "\"name\"", "\"extension\"", "\"size_bytes\"", "\"created_at\"",
        "\"modified_at\"", "\"indexed_at\"", "\"source_root\""}) {
    at.push_back(text.find(key));
    EXPECT_NE(at.back(), std::string::npos) << key << " in " << text;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
}

TEST_F(CommandsTest, FilesByPathsLooksUpAtMostTwoHundredPaths) {
  index_real_file(dir / "root/a.txt", dir / "root");
  // The same path 250 times shows that the limit counts entries asked for, not distinct files: 200
  // rows come back, all for one file.
  std::vector<std::string> paths(250, dir / "root/a.txt");
  const auto many = call("files_by_paths", {{"paths", paths}}).result();
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->size(), 200u);
  EXPECT_EQ(call("files_by_paths", {{"paths", json::array()}}).result(), json::array());
  // A path that is not in the index is left out without a placeholder, and a repeated one answers
  // once per mention: three paths give two rows, and the first row belongs to the second path.
  const auto mixed =
      call("files_by_paths", {{"paths", {dir / "nothing", dir / "root/a.txt", dir / "root/a.txt"}}})
          .result();
  ASSERT_TRUE(mixed.has_value());
  ASSERT_EQ(mixed->size(), 2u);
  EXPECT_EQ((*mixed)[0]["path"], dir / "root/a.txt");
}

// ---- Duplicates ----

TEST_F(CommandsTest, FindDuplicatesAnswersFromAWorkerWhileOtherCommandsGoOn) {
  // Three files with the same 40000 bytes form one group. The lock is taken anew in each round and
  // is free again after the loop, which the commands below depend on.
  for (const char* name : {"one/a.bin", "two/b.bin", "three/c.bin"}) {
    write_file(dir / ("root/" + std::string(name)), std::string(40000, 'z'));
    auto db = state->db.lock();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(index::index_file(**db, dir / ("root/" + std::string(name)), dir / "root").ok());
  }
  // Holding must start before the two calls; otherwise a quick worker could answer before the
  // checks that nothing has been answered. `start_call` is used because `dispatch_call` would wait
  // for an answer that cannot come yet.
  shell.hold_jobs();
  Call first = testing::start_call(shell, "find_duplicates", {{"limit", 10}});
  Call second = testing::start_call(shell, "find_duplicates", {{"limit", 0}});
  EXPECT_TRUE(first.handled);
  EXPECT_TRUE(second.handled);
  EXPECT_FALSE(first.responder->answered());
  EXPECT_FALSE(second.responder->answered());

  // Meanwhile other commands are served, the database ones included.
  shell.stop_holding_new_jobs();
  // From here new jobs run again while the two searches stay held, so a command that needs a
  // worker can answer too.
  EXPECT_EQ(call("list_scan_roots").result(), json::array());
  EXPECT_TRUE(call("dashboard_stats").result().has_value());
  EXPECT_TRUE(call("suggested_folders").result().has_value());
  EXPECT_FALSE(first.responder->answered());

  shell.release_jobs();
  for (Call* c : {&first, &second}) {
    ASSERT_TRUE(c->responder->wait_for_answer());
    EXPECT_EQ(c->responder->answer_count(), 1);
    // The answer has to come from another thread than the one that dispatched the command, which
    // here is the test's own.
    EXPECT_NE(c->responder->answer_thread(), std::this_thread::get_id());
    const auto groups = c->result();
    ASSERT_TRUE(groups.has_value()) << c->error();
    ASSERT_EQ(groups->size(), 1u) << c->text();
    EXPECT_EQ((*groups)[0]["files"].size(), 3u);
    // One copy of the three is the one to keep, so the waste is (3 - 1) x 40000 = 80000 bytes. The
    // search with limit 0 must give the same group as the one with limit 10.
    EXPECT_EQ((*groups)[0]["wasted_bytes"], 2 * 40000);
    EXPECT_EQ(c->text().rfind("[{\"id\":", 0), 0u) << c->text();
  }
  EXPECT_FALSE(state->db.is_poisoned());
}

TEST_F(CommandsTest, FindDuplicatesRejectsANegativeLimitWithoutSearching) {
  Call c = call("find_duplicates", {{"limit", -1}});
  ASSERT_TRUE(c.responder->wait_for_answer());
  EXPECT_EQ(c.error(),
            "Command find_duplicates got an invalid argument limit: expected an integer from 0 to "
            "18446744073709551615, found the integer -1");
}

// ---- Arguments ----

TEST_F(CommandsTest, ArgumentKindsAreReadBeforeAnythingRuns) {
  // R: the bridge's rejection naming the key and the command; run: the command ran.
  const std::string R = "rejected";
  const std::string run = "ran";
  // `json_text` tells a key that is left out from a key that is present with the value null; the
  // optional arguments below accept both.
  struct Value {
    const char* label;
    std::optional<std::string> json_text;  // absent: no key at all
  };
  // The order is tied to the `expected` lists below, so a value added here needs an entry at the
  // same place in every row. The texts are parsed as JSON, which makes 1e2 a floating-point number
  // although its value is whole, and it is rejected like 20.5.
  const Value values[] = {
      {"missing", std::nullopt},
      {"null", "null"},
      {"wrong type", "true"},
      {"20.5", "20.5"},
      {"1e2", "1e2"},
      {"-1", "-1"},
      {"0", "0"},
      {"2^63", "9223372036854775808"},
      {"2^64-1", "18446744073709551615"},
      {"a string", "\"/nowhere\""},
      {"list of text", "[\"/nowhere\"]"},
      {"object", "{}"},
  };
  struct Kind {
    const char* command;
    const char* key;
    std::vector<std::string> expected;  // one per value, in order
  };
  // The integer rows take -1 and 0 but reject 2^63, one more than a signed 64-bit integer holds.
  // The optional count is the reverse: it rejects -1 and takes values up to 2^64-1, and it also
  // runs with no key or with null.
  const Kind kinds[] = {
      // text
      {"open_file", "path", {R, R, R, R, R, R, R, R, R, run, R, R}},
      // integer
      {"recent_files", "limit", {R, R, R, R, R, run, run, R, R, R, R, R}},
      {"remove_scan_root", "id", {R, R, R, R, R, run, run, R, R, R, R, R}},
      // optional count
      {"find_duplicates", "limit", {run, run, R, R, R, R, run, run, run, R, R, R}},
      // optional text
      {"list_folder_children", "parentPath", {run, run, R, R, R, R, R, R, R, run, R, R}},
      // list of text
      {"files_by_paths", "paths", {R, R, R, R, R, R, R, R, R, R, run, R}},
      // record
      {"search_files", "request", {R, R, R, R, R, R, R, R, R, R, R, run}},
      {"search_folders", "request", {R, R, R, R, R, R, R, R, R, R, R, run}},
  };
  for (const Kind& kind : kinds) {
    // Guards the indexing of `expected` below against a row that is shorter than the list of
    // values.
    ASSERT_EQ(kind.expected.size(), std::size(values));
    for (size_t i = 0; i < std::size(values); ++i) {
      SCOPED_TRACE(std::string(kind.command) + " " + kind.key + " = " + values[i].label);
      json args = json::object();
      if (values[i].json_text) args[kind.key] = json::parse(*values[i].json_text);
      Call c = call(kind.command, args);
      ASSERT_TRUE(c.handled);
      ASSERT_TRUE(c.responder->wait_for_answer());
      const std::string prefix = "Command " + std::string(kind.command) + " ";
      // Only an error that begins with "Command <name> " counts as a rejection. A command that
      // accepted its argument and then failed for its own reasons, as may happen when `open_file`
      // gets /nowhere, still counts as having run.
      const bool rejected = c.responder->error() && c.error().rfind(prefix, 0) == 0;
      EXPECT_EQ(rejected ? R : run, kind.expected[i]) << c.error();
      if (rejected) {
        EXPECT_NE(c.error().find(kind.key), std::string::npos) << c.error();
      }
    }
  }
}

// ---- Searches ----

TEST_F(CommandsTest, SearchesAnswerFromTheIndex) {
  // The folder exists on disk and its root is inserted straight into the table, so the test does
  // not go through `add_scan_root` and the pass that command asks for.
  fs::create_directories(dir / "root/Invoices");
  {
    // The block ends the hold on the lock before `index_real_file` takes the same lock.
    auto db = state->db.lock();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(index::insert_scan_root(**db, dir / "root", 1700000000).ok());
  }
  index_real_file(dir / "root/Invoices/invoice-march.pdf", dir / "root");

  const auto files = call("search_files", {{"request", {{"keywords", "invoice"}}}}).result();
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0]["name"], "invoice-march.pdf");

  // The same keyword style finds a folder by its own name; the single result is the folder below
  // the root, not the root itself.
  const auto folders = call("search_folders", {{"request", {{"keywords", "invoices"}}}}).result();
  ASSERT_TRUE(folders.has_value());
  ASSERT_EQ(folders->size(), 1u) << *folders;
  EXPECT_EQ((*folders)[0]["path"], dir / "root/Invoices");

  const auto recent = call("recent_files", {{"limit", 0}}).result();
  ASSERT_TRUE(recent.has_value());
  EXPECT_EQ(recent->size(), 1u);  // at least one, whatever the limit

  // A null parent asks for the top level. With one root that gives the folders inside the root,
  // not an entry for the root.
  const auto children = call("list_folder_children", {{"parentPath", nullptr}}).result();
  ASSERT_TRUE(children.has_value());
  ASSERT_EQ(children->size(), 1u) << *children;
  EXPECT_EQ((*children)[0]["path"], dir / "root/Invoices");

  EXPECT_EQ(call("list_file_extensions").result(), json::array({"pdf"}));
  EXPECT_EQ(call("search_files", {{"request", "invoice"}})
                .error()
                .rfind("Command search_files got an invalid argument request: ", 0),
            0u);
}

// ---- The database lock ----

TEST_F(CommandsTest, APoisonedLockStopsEveryDatabaseCommandButNoOther) {
  // The helper's assertion would only leave the helper, so the wrapper is what stops this test
  // when the lock could not be poisoned.
  ASSERT_NO_FATAL_FAILURE(poison_db_lock());
  write_file(dir / "folder/x.txt", "x");
  // The arguments here all have the right kind, so the error cannot come from argument reading.
  // Some give the command nothing to do, such as an empty list of paths, and even these must
  // report the lock instead of answering with an empty result.
  const std::pair<const char*, json> locking[] = {
      {"search_files", {{"request", json::object()}}},
      {"search_folders", {{"request", {{"keywords", "folder"}}}}},
      {"recent_files", {{"limit", 5}}},
      {"files_by_paths", {{"paths", json::array()}}},
      {"list_file_extensions", json::object()},
      {"list_folder_children", json::object()},
      {"dashboard_stats", json::object()},
      {"list_scan_roots", json::object()},
      {"add_scan_root", {{"path", dir / "folder"}}},
      {"remove_scan_root", {{"id", 1}}},
  };
  for (const auto& [name, args] : locking) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name, args).error(), kPoisoned);
  }

  // These must give a result, not merely a different error. `find_duplicates` is among them
  // although it reads the index, so it must not depend on the commands' shared lock.
  const std::pair<const char*, json> free_of_it[] = {
      {"index_status", json::object()},
      {"reindex_now", json::object()},
      {"suggested_folders", json::object()},
      {"open_file", {{"path", dir / "folder/x.txt"}}},
      {"reveal_file", {{"path", dir / "folder/x.txt"}}},
      {"mcp_command", json::object()},
      {"updates_enabled", json::object()},
      {"show_main_window", json::object()},
      {"hide_quick_window", json::object()},
      {"find_duplicates", json::object()},
  };
  for (const auto& [name, args] : free_of_it) {
    SCOPED_TRACE(name);
    Call c = call(name, args);
    ASSERT_TRUE(c.responder->wait_for_answer());
    EXPECT_TRUE(c.result().has_value()) << c.error();
  }
  // Opening and revealing started the desktop's programs; they are done before the folder goes.
  const auto opened = testing::wait_for_record(dir / "opened");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, std::vector<std::string>{platform::file_uri(dir / "folder/x.txt")});
  const auto shown = testing::wait_for_record(dir / "shown");
  ASSERT_TRUE(shown.has_value());
  // Entry 8 of the recorded arguments is the list of files to show, written as an array with one
  // quoted URI.
  EXPECT_EQ(shown->at(8), "['" + platform::file_uri(dir / "folder/x.txt") + "']");
}

// ---- Scan roots ----

TEST_F(CommandsTest, AddScanRootStoresTheCanonicalFolder) {
  fs::create_directories(dir / "docs/inner");
  write_file(dir / "docs/note.txt", "n");
  fs::create_directory_symlink(dir / "docs", dir / "docs-link");
  // The expected path is resolved from the disk, since the scratch folder itself may lie behind a
  // symbolic link.
  const std::string canonical = fs::canonical(dir / "docs").string();
  struct Case {
    std::string path;
    std::optional<std::string> error;
  };
  // The cases share one state and run in order: the first adds the folder, and the next three are
  // other spellings of it that must not add a second root. `docs//inner/..` resolves only because
  // `inner` exists. The failing paths differ too: a file in place of a folder, a name that does
  // not exist, and a path that goes through a file.
  const Case cases[] = {
      {dir / "docs", std::nullopt},
      {dir / "docs/", std::nullopt},
      {dir / "docs//inner/..", std::nullopt},
      {dir / "docs-link", std::nullopt},
      {dir / "docs/note.txt", "Please choose an existing folder."},
      {dir / "missing", "Could not read folder: No such file or directory (os error 2)"},
      {dir / "docs/note.txt/below", "Could not read folder: Not a directory (os error 20)"},
      {"", "Could not read folder: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Call added = call("add_scan_root", {{"path", c.path}});
    if (c.error) {
      EXPECT_EQ(added.error(), *c.error);
      continue;
    }
    const auto roots = added.result();
    ASSERT_TRUE(roots.has_value()) << added.error();
    ASSERT_EQ(roots->size(), 1u) << *roots;  // the same folder is stored once
    EXPECT_EQ((*roots)[0]["path"], canonical);
  }
  wait_until_idle();
  // The pass it asked for indexed the folder.
  const auto files = call("files_by_paths", {{"paths", {canonical + "/note.txt"}}}).result();
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0]["source_root"], canonical);
}

TEST_F(CommandsTest, RemoveScanRootDropsTheRootAndItsFiles) {
  fs::create_directories(dir / "keep");
  fs::create_directories(dir / "drop");
  write_file(dir / "keep/k.txt", "k");
  write_file(dir / "drop/d.txt", "d");
  call("add_scan_root", {{"path", dir / "keep"}});
  const auto roots = call("add_scan_root", {{"path", dir / "drop"}}).result();
  ASSERT_TRUE(roots.has_value());
  wait_until_idle();

  // The order of the listed roots is not taken for granted, so the id is picked by comparing
  // paths.
  const int64_t drop_id = (*roots)[0]["path"] == dir / "drop" ? (*roots)[0]["id"].get<int64_t>()
                                                              : (*roots)[1]["id"].get<int64_t>();
  // An id that matches no root is not an error: the answer is the same list as before.
  const auto unknown = call("remove_scan_root", {{"id", 987654}}).result();
  EXPECT_EQ(unknown, roots);

  const auto after = call("remove_scan_root", {{"id", drop_id}}).result();
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0]["path"], dir / "keep");
  const auto files =
      call("files_by_paths", {{"paths", {dir / "keep/k.txt", dir / "drop/d.txt"}}}).result();
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0]["path"], dir / "keep/k.txt");
}

// More rows than one write step takes, under the folder that goes and under the one that stays:
// once the removal has answered, no answer holds a row of the folder that went.
TEST_F(CommandsTest, RemovingAFolderOfManyStepsAnswersOnceNoneOfItsRowsIsLeft) {
  // Two full steps and one row more, so the removal needs a third step that is not full. With a
  // step of 100 rows, for example, this would be 201 rows: 100, 100 and 1.
  const std::string keep = dir / "keep";
  const std::string drop = dir / "drop";
  const int64_t rows = 2 * index::kRemovalStepRows + 1;
  {
    auto db = state->db.lock();
    ASSERT_TRUE(db.ok());
    for (const std::string& root : {keep, drop}) {
      fs::create_directories(root);
      ASSERT_TRUE(index::insert_scan_root(**db, root, 1700000000).ok());
      // The recursive part counts from 1 to ?2, the last value being made from ?2 - 1, and each
      // number becomes one row under the root ?1. For root /r and i = 1 the path is /r/report
      // 1.txt with a size of 1 byte. The rows are made in the database alone; no such files are
      // written to disk.
      auto fill = (*db)->prepare(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
          "INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, "
          "indexed_at, source_root, search_tokens) SELECT ?1 || '/report ' || i || '.txt', "
          "'report ' || i || '.txt', 'txt', i, i, i, i, ?1, "
          "lower('report ' || i || '.txt ' || ?1 || '/report ' || i || '.txt') FROM n");
      ASSERT_TRUE(fill.ok()) << fill.error_text();
      ASSERT_TRUE(fill->bind_text(1, root).ok());
      ASSERT_TRUE(fill->bind_int64(2, rows).ok());
      ASSERT_TRUE(fill->run().ok());
    }
  }
  // If the folder is not listed the id stays -1, and the check below for exactly one remaining
  // root then fails.
  int64_t drop_id = -1;
  for (const json& root : call("list_scan_roots").result().value_or(json::array())) {
    if (root["path"] == drop) drop_id = root["id"];
  }
  // Nothing waits between this answer and the lookups below, because the answer itself promises
  // that the rows are gone.
  const auto after = call("remove_scan_root", {{"id", drop_id}}).result();
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0]["path"], keep);

  // Both roots have names matching the keyword, so a leftover row could turn up here. The result
  // is capped by the limit, which is why the total count and the direct lookups follow.
  const auto found =
      call("search_files", {{"request", {{"keywords", "report"}, {"limit", 500}}}}).result();
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(found->empty());
  for (const json& file : *found) EXPECT_EQ(file["source_root"], keep) << file["path"];
  EXPECT_EQ(call("dashboard_stats").result().value_or(json())["file_count"], rows);
  // The rows with the lowest and the highest number are asked for, so a removal that stopped early
  // at either end would show.
  const auto looked_up =
      call("files_by_paths",
           {{"paths", {drop + "/report 1.txt", drop + "/report " + std::to_string(rows) + ".txt"}}})
          .result();
  ASSERT_TRUE(looked_up.has_value());
  EXPECT_TRUE(looked_up->empty()) << *looked_up;
}

// A folder inside another one listed: after either is removed, every file below the one that
// stays is still found, whichever was added first, and a later pass agrees.
TEST_F(CommandsTest, NestedFoldersKeepTheirFilesWhicheverIsRemoved) {
  const std::string outer = dir / "home";
  const std::string inner = dir / "home/Documents";
  const std::vector<std::string> all = {outer + "/top.txt", inner + "/doc.txt",
                                        inner + "/deep/more.txt"};
  for (const std::string& path : all) write_file(path, path);
  struct Case {
    std::string first, second, removed;
    std::map<std::string, std::string> left;  // path -> source_root
  };
  // Removing the outer folder drops only `top.txt`, which no other root covers, and the two files
  // below the inner one belong to the inner root. Removing the inner folder drops nothing: its two
  // files pass to the outer root. The order of adding must not change either outcome.
  const Case cases[] = {
      {inner, outer, outer, {{all[1], inner}, {all[2], inner}}},
      {outer, inner, outer, {{all[1], inner}, {all[2], inner}}},
      {inner, outer, inner, {{all[0], outer}, {all[1], outer}, {all[2], outer}}},
      {outer, inner, inner, {{all[0], outer}, {all[1], outer}, {all[2], outer}}},
  };
  // Maps each path that is still indexed to the root it is filed under, so one comparison checks
  // both which files are left and who owns them.
  const auto indexed = [&] {
    std::map<std::string, std::string> found;
    const json files = call("files_by_paths", {{"paths", all}}).result().value_or(json::array());
    for (const json& f : files) found[f["path"]] = f["source_root"];
    return found;
  };
  const auto root_id = [&](const std::string& path) -> int64_t {
    for (const json& root : call("list_scan_roots").result().value_or(json::array())) {
      if (root["path"] == path) return root["id"];
    }
    return -1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("added " + c.first + " then " + c.second + ", removed " + c.removed);
    call("add_scan_root", {{"path", c.first}});
    // The first pass has to end before the second folder is added, so that the order named in the
    // case is also the order of indexing.
    wait_until_idle();
    call("add_scan_root", {{"path", c.second}});
    wait_until_idle();
    ASSERT_EQ(indexed().size(), 3u);

    ASSERT_TRUE(call("remove_scan_root", {{"id", root_id(c.removed)}}).result().has_value());
    EXPECT_EQ(indexed(), c.left);
    // The map above would merge two rows for one path; the total count shows such a duplicate.
    EXPECT_EQ(call("dashboard_stats").result().value_or(json())["file_count"], c.left.size());
    // A full pass over the remaining root must come to the same owners as the removal did;
    // otherwise the result would change at the next pass.
    call("reindex_now");
    wait_until_idle();
    EXPECT_EQ(indexed(), c.left);

    // Removing the other root as well empties the index, so the next case starts from nothing with
    // the same files on disk.
    const std::string stays = c.removed == outer ? inner : outer;
    ASSERT_TRUE(call("remove_scan_root", {{"id", root_id(stays)}}).result().has_value());
    EXPECT_TRUE(indexed().empty());
  }
}

TEST_F(CommandsTest, RowsWrittenForARemovedRootByARunningPassDoNotSurvive) {
  fs::create_directories(dir / "drop");
  fs::create_directories(dir / "again");
  const auto roots = call("add_scan_root", {{"path", dir / "drop"}}).result();
  ASSERT_TRUE(roots.has_value());
  call("add_scan_root", {{"path", dir / "again"}});
  wait_until_idle();
  // `roots` was answered before the second folder was added, so its first entry is the folder to
  // drop.
  const int64_t drop_id = (*roots)[0]["id"].get<int64_t>();

  // A pass that took its roots before the removal writes its next batches after it.
  ASSERT_TRUE(call("remove_scan_root", {{"id", drop_id}}).result().has_value());
  {
    // A second connection to the same database plays the part of the running pass, which does not
    // write through the commands' connection.
    auto pass = index::open_index_connection(state->db_path);
    ASSERT_TRUE(pass.ok());
    write_file(dir / "drop/late.txt", "late");
    // The batch for the removed root still reports success; what must not happen is that its row
    // stays.
    EXPECT_TRUE(
        index::write_file_batch(*state->index, *pass, {(dir / "drop/late.txt")}, (dir / "drop")));
    // The same kind of write for a root that is still listed must keep its row, which shows that
    // the late row is missing because of its root and not because batches fail.
    write_file(dir / "again/kept.txt", "kept");
    EXPECT_TRUE(
        index::write_file_batch(*state->index, *pass, {(dir / "again/kept.txt")}, (dir / "again")));
  }
  const json left =
      call("files_by_paths", {{"paths", {dir / "drop/late.txt", dir / "again/kept.txt"}}})
          .result()
          .value_or(json::array());
  ASSERT_EQ(left.size(), 1u) << left;
  EXPECT_EQ(left[0]["path"], dir / "again/kept.txt");
}

// The watcher is rebuilt off the calling thread at start and after each change of the roots;
// however those rebuilds overlap, the one left in place watches the roots as they are.
TEST_F(CommandsTest, TheWatcherFollowsTheRootsThroughOverlappingRebuilds) {
  const std::string a = dir / "a";
  const std::string b = dir / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  // The second call is not waited for, so its work can overlap with that of the third. The third
  // names a folder that is already listed, so the roots end up as `a` and `b`.
  call("add_scan_root", {{"path", a}});
  testing::start_call(shell, "add_scan_root", {{"path", b}});
  call("add_scan_root", {{"path", a}});
  // The files are made only after the jobs and the pass are over, so that the watcher, not a pass
  // still under way, is what brings them into the index.
  shell.wait_for_jobs();
  wait_until_idle();

  const std::vector<std::string> made = {a + "/new in a.txt", b + "/new in b.txt"};
  for (const std::string& path : made) write_file(path, path);
  json found = json::array();
  // Looks every 100 ms for up to 300 rounds, about 30 seconds, and stops as soon as both files are
  // found; one file alone would mean that the watcher covers only one root.
  for (int i = 0; i < 300 && found.size() < made.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    found = call("files_by_paths", {{"paths", made}}).result().value_or(json::array());
  }
  EXPECT_EQ(found.size(), made.size()) << found;
}

// ---- Status ----

TEST_F(CommandsTest, StatusAndReindex) {
  fs::create_directories(dir / "root");
  write_file(dir / "root/a.txt", "a");
  call("add_scan_root", {{"path", dir / "root"}});
  wait_until_idle();
  const Call status = call("index_status");
  EXPECT_EQ(status.text().rfind("{\"indexing\":false,\"checked_files\":1,", 0), 0u)
      << status.text();
  // The command answers with a JSON null, which is a result that is present; a command that failed
  // would have no result at all.
  EXPECT_EQ(call("reindex_now").result(), json(nullptr));
  wait_until_idle();
}

TEST_F(CommandsTest, OpenAndRevealStartTheDesktopsPrograms) {
  // The space in the name checks that the path reaches the opener as a URI, with the space written
  // as %20.
  write_file(dir / "files/a b.txt", "x");
  EXPECT_EQ(call("open_file", {{"path", dir / "files/a b.txt"}}).result(), json(nullptr));
  const auto opened = testing::wait_for_record(dir / "opened");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, std::vector<std::string>{"file://" + dir / "files/a%20b.txt"});

  // This file was never written: revealing it still answers without an error and hands its URI on.
  EXPECT_EQ(call("reveal_file", {{"path", dir / "files/gone.txt"}}).result(), json(nullptr));
  const auto shown = testing::wait_for_record(dir / "shown");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->at(8), "['file://" + dir / "files/gone.txt" + "']");
}

TEST_F(CommandsTest, OpenFileShowsAProgramOrALauncherInsteadOfRunningIt) {
  // Every start of the opener is logged, so a file it should never have been given would show.
  write_file(dir / "bin/xdg-open",
             "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + dir / "opened.log" + "'\n");
  ::chmod((dir / "bin/xdg-open").c_str(), 0755);
  // The first file is a program by its executable bit. The launcher below has mode 0644, so the
  // permission bits alone cannot give it away.
  write_file(dir / "files/run me", "#!/bin/sh\n");
  ::chmod((dir / "files/run me").c_str(), 0755);
  write_file(dir / "files/start.desktop", "[Desktop Entry]\nType=Application\nExec=touch pwned\n");
  ::chmod((dir / "files/start.desktop").c_str(), 0644);
  for (const std::string name : {"run me", "start.desktop"}) {
    SCOPED_TRACE(name);
    // Without this the second round could read the record left by the first one instead of waiting
    // for its own.
    fs::remove(dir / "shown");
    EXPECT_EQ(call("open_file", {{"path", dir / "files/" + name}}).error(),
              "This file is a program or a launcher, so it was shown in its folder instead of "
              "being run.");
    const auto shown = testing::wait_for_record(dir / "shown");
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->at(8), "['" + platform::file_uri(dir / "files/" + name) + "']");
  }
  // An ordinary file goes last and must reach the opener, which proves that the log works. The log
  // is then compared as a whole, so a line for either earlier file would fail the test.
  write_file(dir / "files/plain.txt", "x");
  EXPECT_EQ(call("open_file", {{"path", dir / "files/plain.txt"}}).result(), json(nullptr));
  // The log exists from the moment the opener's redirection makes it: a start is logged once
  // its line is whole.
  const auto whole_line = [](const std::optional<std::string>& text) {
    // An absent, empty or half-written log does not count; only a closing line break ends the
    // wait.
    return text && !text->empty() && text->back() == '\n';
  };
  std::optional<std::string> log;
  for (int i = 0; i < 1000 && !whole_line(log); ++i) {
    log = testing::read_file(dir / "opened.log");
    if (!whole_line(log)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(log, "file://" + dir / "files/plain.txt\n") << "the opener was started for:";
}

}  // namespace
}  // namespace quillo::commands
