// Every step of a move, a stash, a rename and an undo, made to fail, to report another volume,
// or to end the process right after it ran: whatever happens, each file is at its original path
// or where the history says, no file is left twice or half-written, and undoing what the
// history lists brings every file home.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "cleanup/cleanup_fixture.h"
#include "commands/scratch.h"
#include "lib/cleanup/executor.h"
#include "lib/cleanup/history.h"
#include "lib/platform/file_steps.h"

namespace quillo::cleanup {
namespace {

using quillo::testing::read_file;
using quillo::testing::ScratchDir;
using testing::FaultyFileOps;
using testing::TestDb;
using Kind = FaultyFileOps::Kind;

constexpr int64_t kT = 1'760'000'000;

enum class Op { kMove, kStash, kRename, kUndo };

struct Scenario {
  std::string name;
  Op op;
  bool other_volume;  // every rename of the run under test finds another volume
};

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kFail:
      return "fails";
    case Kind::kOtherVolume:
      return "reports another volume";
    case Kind::kEndProcess:
      return "ends the process";
  }
  return "";
}

// Three files in two folders under one scan root, and a data folder for the stash.
class World {
 public:
  World() {
    TestDb db(db_path());
    db.add_root(root());
    for (const auto& [rel, content] : files()) db.add_file(root() + "/" + rel, root(), content);
  }

  std::string root() const { return dir / "root"; }
  std::string db_path() const { return dir / "index.sqlite"; }
  static const std::map<std::string, std::string>& files() {
    static const std::map<std::string, std::string> kFiles = {
        {"a.txt", "alpha"}, {"sub/b.txt", "bravo"}, {"c.txt", "charlie"}};
    return kFiles;
  }

  // The suggestion an operation executes (an undo undoes a move of all three).
  CleanupSuggestion suggestion(Op op, TestDb& db) const {
    CleanupSuggestion s;
    s.id = "s";
    s.kind = "k";
    s.title = "Tidy";
    s.reason = "r";
    s.action = op == Op::kStash ? "stash" : op == Op::kRename ? "rename" : "move";
    s.suggested_folder = root() + "/out";
    s.suggested_name = "renamed.txt";
    for (const auto& [rel, content] : files()) {
      auto row = db.row(root() + "/" + rel);
      EXPECT_TRUE(row.has_value()) << rel;
      if (row) s.files.push_back(*row);
    }
    return s;
  }

  ExecuteEnv env(FileOps& ops) const {
    ExecuteEnv e;
    e.files = &ops;
    e.clock = &clock;
    e.data_folder = [this]() -> Result<std::string> { return dir / "data"; };
    return e;
  }

  // Runs the operation with `ops`; an undo first executes its move without faults.
  void run(Op op, FaultyFileOps& ops, std::optional<int64_t> undo_id) const {
    TestDb db(db_path());
    if (op == Op::kUndo) {
      (void)revert_organization_action(db.db, *undo_id, ops, clock);
    } else {
      (void)execute_cleanup_suggestion(db.db, suggestion(op, db), std::nullopt, env(ops));
    }
  }

  int64_t prepare_undo() const {
    TestDb db(db_path());
    auto done = execute_cleanup_suggestion(db.db, suggestion(Op::kMove, db), std::nullopt,
                                           env(system_file_ops()));
    EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error_text());
    return done.ok() ? done->id : 0;
  }

  // Every regular file under the scratch folder but the database's own, by contents.
  std::multimap<std::string, std::string> files_on_disk() const {
    std::multimap<std::string, std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (e.is_symlink() || !e.is_regular_file() || e.path().string().rfind(db_path(), 0) == 0) {
        continue;
      }
      found.emplace(read_file(e.path()).value_or("?"), e.path().string());
    }
    return found;
  }

  // In memory where the machine has a memory file system: the runs flush to the disk many
  // hundred times, which costs nothing there and changes nothing else.
  ScratchDir dir{"/dev/shm"};
  platform::ManualClock clock{kT};
};

// Where the history says each original path's file may be: its new paths in entries not undone.
std::map<std::string, std::set<std::string>> history_places(TestDb& db) {
  std::map<std::string, std::set<std::string>> places;
  for (const OrganizationAction& a : db.history()) {
    if (a.reverted_at) continue;
    for (const OrganizationActionFile& f : a.files) places[f.original_path].insert(f.new_path);
  }
  return places;
}

// Checks that every file is somewhere, and only at home or where an entry not undone says it
// is; answers how many of them stand there twice.
int files_placed_twice(World& w, const std::string& what) {
  TestDb db(w.db_path());
  const auto places = history_places(db);
  const auto on_disk = w.files_on_disk();
  int twice = 0;
  for (const auto& [rel, content] : World::files()) {
    const std::string original = w.root() + "/" + rel;
    std::set<std::string> allowed = {original};
    if (auto it = places.find(original); it != places.end()) {
      allowed.insert(it->second.begin(), it->second.end());
    }
    const auto [from, to] = on_disk.equal_range(content);
    const auto copies = std::distance(from, to);
    EXPECT_GE(copies, 1) << what << ": " << rel << " is lost";
    for (auto it = from; it != to; ++it) {
      EXPECT_TRUE(allowed.count(it->second)) << what << ": " << rel << " at " << it->second;
    }
    if (copies > 1) ++twice;
  }
  return twice;
}

TEST(FaultInjection, EveryStepStoppedLeavesEachFileWhereTheHistoryFindsIt) {
  const Scenario scenarios[] = {
      {"move", Op::kMove, false},
      {"move across volumes", Op::kMove, true},
      {"stash", Op::kStash, false},
      {"stash across volumes", Op::kStash, true},
      {"rename", Op::kRename, false},
      {"undo", Op::kUndo, false},
      {"undo across volumes", Op::kUndo, true},
  };
  for (const Scenario& sc : scenarios) {
    // A clean run says how many steps there are to stop at.
    int steps = 0;
    {
      World w;
      std::optional<int64_t> undo_id;
      if (sc.op == Op::kUndo) undo_id = w.prepare_undo();
      FaultyFileOps ops;
      ops.other_volume = sc.other_volume;
      w.run(sc.op, ops, undo_id);
      steps = ops.steps();
    }
    ASSERT_GT(steps, 0) << sc.name;

    for (Kind kind : {Kind::kFail, Kind::kOtherVolume, Kind::kEndProcess}) {
      for (int n = 1; n <= steps; ++n) {
        const std::string what = sc.name + ", step " + std::to_string(n) + " " + kind_name(kind);
        World w;
        std::optional<int64_t> undo_id;
        if (sc.op == Op::kUndo) undo_id = w.prepare_undo();
        FaultyFileOps ops;
        ops.other_volume = sc.other_volume;
        ops.step_fault = FaultyFileOps::StepFault{n, kind};
        if (kind == Kind::kEndProcess) {
          const pid_t pid = ::fork();
          ASSERT_GE(pid, 0);
          if (pid == 0) {
            w.run(sc.op, ops, undo_id);
            ::_exit(0);
          }
          int status = 0;
          ASSERT_EQ(::waitpid(pid, &status, 0), pid);
          ASSERT_TRUE(WIFEXITED(status)) << what;
          ASSERT_EQ(WEXITSTATUS(status), FaultyFileOps::kEndedAtStep) << what;
        } else {
          w.run(sc.op, ops, undo_id);
        }

        // Where the stop left things.
        {
          // Two whole copies only where a crash fell between placing copies across volumes
          // and removing their sources (the copies of one batch, here all three files, get
          // their names before any source goes); the undo below takes the surplus ones back.
          EXPECT_LE(files_placed_twice(w, what), kind == Kind::kEndProcess && sc.other_volume
                                                     ? static_cast<int>(World::files().size())
                                                     : 0)
              << what;
          const auto on_disk = w.files_on_disk();
          std::set<std::string> contents;
          for (const auto& [rel, content] : World::files()) contents.insert(content);
          for (const auto& [content, path] : on_disk) {
            EXPECT_TRUE(contents.count(content)) << what << ": stray or partial file " << path;
          }
        }

        // Undoing what the history lists, from where it stopped, brings everything home.
        {
          TestDb db(w.db_path());
          for (const OrganizationAction& a : db.history()) {
            if (a.reverted_at) continue;
            auto undone = revert_organization_action(db.db, a.id);
            EXPECT_TRUE(undone.ok()) << what << ": " << undone.error_text();
          }
          const auto on_disk = w.files_on_disk();
          EXPECT_EQ(on_disk.size(), World::files().size()) << what;
          for (const auto& [rel, content] : World::files()) {
            EXPECT_EQ(read_file(w.root() + "/" + rel), content) << what << ": " << rel;
            EXPECT_TRUE(db.has_row(w.root() + "/" + rel)) << what << ": " << rel;
          }
          for (const OrganizationAction& a : db.history()) {
            EXPECT_TRUE(a.reverted_at.has_value()) << what << ": entry " << a.id;
            EXPECT_FALSE(a.files.empty()) << what << ": an entry without files";
          }
        }
      }
    }
  }
}

// Runs `body` in a child process and expects the child to end at a step fault.
void run_until_crash(const std::string& what, const std::function<void()>& body) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << what;
  ASSERT_EQ(WEXITSTATUS(status), FaultyFileOps::kEndedAtStep) << what;
}

// Each file once, at home or where an entry not undone says it is.
void expect_each_file_once(World& w, const std::string& what) {
  EXPECT_EQ(files_placed_twice(w, what), 0) << what;
}

TEST(FaultInjection, TheSameSuggestionAgainAfterACrashAtAnyStepMovesEachFileOnce) {
  for (bool across : {false, true}) {
    int steps = 0;
    {
      World w;
      FaultyFileOps ops;
      ops.other_volume = across;
      w.run(Op::kStash, ops, std::nullopt);
      steps = ops.steps();
    }
    for (int n = 1; n <= steps; ++n) {
      const std::string what = std::string(across ? "across volumes" : "one volume") +
                               ", crash at step " + std::to_string(n) + ", then again";
      World w;
      CleanupSuggestion again;
      {
        TestDb db(w.db_path());
        again = w.suggestion(Op::kStash, db);
      }
      run_until_crash(what, [&] {
        FaultyFileOps ops;
        ops.other_volume = across;
        ops.step_fault = FaultyFileOps::StepFault{n, Kind::kEndProcess};
        TestDb db(w.db_path());
        (void)execute_cleanup_suggestion(db.db, again, std::nullopt, w.env(ops));
      });
      {
        FaultyFileOps ops;
        ops.other_volume = across;
        TestDb db(w.db_path());
        (void)execute_cleanup_suggestion(db.db, again, std::nullopt, w.env(ops));
      }
      expect_each_file_once(w, what);
      TestDb db(w.db_path());
      for (const OrganizationAction& a : db.history()) {
        if (a.reverted_at) continue;
        auto undone = revert_organization_action(db.db, a.id);
        EXPECT_TRUE(undone.ok()) << what << ": " << undone.error_text();
      }
      for (const auto& [rel, content] : World::files()) {
        EXPECT_EQ(read_file(w.root() + "/" + rel), content) << what << ": " << rel;
      }
      EXPECT_EQ(w.files_on_disk().size(), World::files().size()) << what;
    }
  }
}

// What somebody does at a file's old place or in the stash between a stash and its undo.
TEST(FaultInjection, UndoTouchesNothingWhenTheOldPlaceOrTheStashWasChanged) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    std::function<void(const std::string& original, const std::string& stashed)> change;
    std::string error;  // the line naming the file
  };
  const std::string secret = "not the user's";
  const Case cases[] = {
      {"a link at the old name to the stashed copy",
       [](const std::string& original, const std::string& stashed) {
         fs::create_symlink(stashed, original);
       },
       "Cannot revert because the original path already exists: "},
      {"an identical copy put back at the old name",
       [](const std::string& original, const std::string& stashed) {
         fs::copy_file(stashed, original);
       },
       "Cannot revert because the original path already exists: "},
      {"a link planted in the stash",
       [](const std::string&, const std::string& stashed) {
         fs::remove(stashed);
         // data/Quillo Stash/<entry>/a.txt, beside data the secret
         const fs::path data = fs::path(stashed).parent_path().parent_path().parent_path();
         fs::create_symlink(data.parent_path() / "secret", stashed);
       },
       "Cannot revert because this is not a regular file: "},
  };
  for (const Case& c : cases) {
    for (bool across : {false, true}) {
      const std::string what = c.name + (across ? ", across volumes" : "");
      World w;
      quillo::testing::write_file(w.dir / "secret", secret);
      CleanupSuggestion s;
      int64_t id = 0;
      {
        TestDb db(w.db_path());
        s = w.suggestion(Op::kStash, db);
        FaultyFileOps ops;
        auto done = execute_cleanup_suggestion(db.db, s, std::nullopt, w.env(ops));
        ASSERT_TRUE(done.ok()) << what << ": " << done.error_text();
        id = done->id;
      }
      const std::string original = w.root() + "/a.txt";
      TestDb db(w.db_path());
      std::string stashed;
      const std::vector<OrganizationAction> listed = db.history();
      ASSERT_FALSE(listed.empty()) << what;
      for (const OrganizationActionFile& f : listed.front().files) {
        if (f.original_path == original) stashed = f.new_path;
      }
      ASSERT_FALSE(stashed.empty()) << what;
      c.change(original, stashed);
      FaultyFileOps ops;
      ops.other_volume = across;
      auto undone = revert_organization_action(db.db, id, ops, w.clock);
      ASSERT_FALSE(undone.ok()) << what;
      EXPECT_NE(undone.error_text().find(c.error), std::string::npos)
          << what << ": " << undone.error_text();
      // The stash keeps its bytes, whatever stands at the old name; the secret stays away.
      EXPECT_EQ(read_file(stashed).value_or(""),
                c.error.find("regular") == std::string::npos ? "alpha" : secret)
          << what;
      struct stat st {};
      if (c.error.find("regular") != std::string::npos) {
        EXPECT_NE(::lstat(original.c_str(), &st), 0) << what << ": something came home";
      }
      EXPECT_EQ(read_file(w.dir / "secret"), secret) << what;
      EXPECT_FALSE(db.history().front().reverted_at.has_value()) << what;
    }
  }
}

TEST(FaultInjection, TheOldFolderSwappedForALinkToTheStashKeepsEveryStashedFile) {
  namespace fs = std::filesystem;
  World w;
  TestDb db(w.db_path());
  CleanupSuggestion s = w.suggestion(Op::kStash, db);
  s.files.erase(std::remove_if(s.files.begin(), s.files.end(),
                               [](const index::FileRecord& f) {
                                 return f.path.find("/sub/") == std::string::npos &&
                                        f.path.find("c.txt") == std::string::npos;
                               }),
                s.files.end());
  FaultyFileOps ops;
  auto done = execute_cleanup_suggestion(db.db, s, std::nullopt, w.env(ops));
  ASSERT_TRUE(done.ok()) << done.error_text();
  const std::string stash_folder = fs::path(done->files.front().new_path).parent_path();
  fs::remove(w.root() + "/sub");
  fs::create_symlink(stash_folder, w.root() + "/sub");
  auto undone = revert_organization_action(db.db, done->id, ops, w.clock);
  EXPECT_FALSE(undone.ok());
  for (const OrganizationActionFile& f : done->files) {
    const bool in_sub = f.original_path.find("/sub/") != std::string::npos;
    EXPECT_EQ(read_file(in_sub ? f.new_path : f.original_path).has_value(), true) << f.new_path;
  }
  EXPECT_EQ(w.files_on_disk().size(), World::files().size());
}

// Another process swaps a folder or a file for a link while a run is under way.
TEST(FaultInjection, APathSwappedForALinkMidRunLeadsNoFileElsewhere) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    Op op;
    bool across;
    std::string at_step;  // the swap happens just before this step's first call
    bool swap_target;     // the target folder, else the next file to copy
  };
  const Case cases[] = {
      {"the move's target folder", Op::kMove, false, "rename", true},
      {"the move's target folder, across volumes", Op::kMove, true, "create", true},
      {"a listed file, across volumes", Op::kStash, true, "write", false},
  };
  for (const Case& c : cases) {
    World w;
    const std::string outside = w.dir / "outside";
    fs::create_directories(outside);
    quillo::testing::write_file(w.dir / "secret", "not the user's");
    TestDb db(w.db_path());
    const CleanupSuggestion s = w.suggestion(c.op, db);
    FaultyFileOps ops;
    ops.other_volume = c.across;
    int seen = 0;
    ops.on_step = [&](const std::string& step) {
      if (step != c.at_step || ++seen != 2) return;  // the first file goes as planned
      if (c.swap_target) {
        fs::rename(w.root() + "/out", w.dir / "moved-away");
        fs::create_symlink(outside, w.root() + "/out");
      } else {
        fs::remove(w.root() + "/c.txt");
        fs::create_symlink(w.dir / "secret", w.root() + "/c.txt");
      }
    };
    auto done = execute_cleanup_suggestion(db.db, s, std::nullopt, w.env(ops));
    EXPECT_FALSE(done.ok()) << c.name;
    EXPECT_TRUE(fs::is_empty(outside)) << c.name;
    for (const auto& [content, path] : w.files_on_disk()) {
      EXPECT_FALSE(content == "not the user's" && path != w.dir / "secret")
          << c.name << ": the secret was copied to " << path;
    }
  }
}

// Another process, or the user, puts a new file at the name a file was copied from, after the
// copy got its name and before the original goes: the new file is not the one that moved, so it
// stays, and so does the copy, which the history names.
TEST(FaultInjection, ASourceSwappedBeforeItsRemovalStaysBesideTheCopy) {
  namespace fs = std::filesystem;
  for (const Op op : {Op::kStash, Op::kUndo}) {
    const std::string what = op == Op::kStash ? "stash" : "undo";
    World w;
    TestDb db(w.db_path());
    const std::string home = w.root() + "/a.txt";
    std::string source = home;
    int64_t undo_id = 0;
    if (op == Op::kUndo) {
      FaultyFileOps plain;
      auto done = execute_cleanup_suggestion(db.db, w.suggestion(Op::kStash, db), std::nullopt,
                                             w.env(plain));
      ASSERT_TRUE(done.ok()) << done.error_text();
      undo_id = done->id;
      for (const OrganizationActionFile& f : done->files) {
        if (f.original_path == home) source = f.new_path;
      }
    }
    FaultyFileOps ops;
    ops.other_volume = true;
    bool swapped = false;
    // The copies are placed and their folders flushed; the removals come next.
    ops.on_step = [&](const std::string& step) {
      if (step != "remove" || swapped) return;
      swapped = true;
      quillo::testing::write_file(source + ".new", "a new version");
      fs::rename(source + ".new", source);
    };
    std::string error;
    if (op == Op::kStash) {
      auto done =
          execute_cleanup_suggestion(db.db, w.suggestion(Op::kStash, db), std::nullopt, w.env(ops));
      error = done.ok() ? "" : done.error_text();
    } else {
      auto undone = revert_organization_action(db.db, undo_id, ops, w.clock);
      error = undone.ok() ? "" : undone.error_text();
    }
    ASSERT_TRUE(swapped) << what;
    EXPECT_EQ(error, std::string(platform::kReplacedText) + source) << what;
    EXPECT_EQ(read_file(source), "a new version") << what;
    // The moved bytes are where the history says: in the stash after a stash, home after an
    // undo; the other files moved as asked.
    std::string alpha_at;
    for (const auto& [content, path] : w.files_on_disk()) {
      if (content == "alpha") alpha_at = path;
    }
    if (op == Op::kUndo) {
      EXPECT_EQ(alpha_at, home) << what;
    } else {
      const auto places = history_places(db);
      ASSERT_TRUE(places.count(home)) << what << ": the copy is not in the history";
      EXPECT_TRUE(places.at(home).count(alpha_at)) << what << ": alpha at " << alpha_at;
      EXPECT_EQ(places.size(), World::files().size()) << what;
    }
    for (const auto& [rel, content] : World::files()) {
      if (rel == "a.txt") continue;
      const bool at_home = read_file(w.root() + "/" + rel) == content;
      EXPECT_EQ(at_home, op == Op::kUndo) << what << ": " << rel;
    }
  }
}

// Two copies of the program on one database: one stashes files and, while they are on their
// way, the other starts a clean-up of its own. The second waits its turn, so its settling of
// stopped runs never takes the first one's planned moves for a stopped run's and drops them.
TEST(FaultInjection, TwoProcessesOnOneDatabaseTakeTurns) {
  World w;
  const std::string other = w.root() + "/d.txt";
  {
    TestDb db(w.db_path());
    db.add_file(other, w.root(), "delta");
  }
  int paused[2], go[2];
  ASSERT_EQ(::pipe(paused), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FaultyFileOps ops;
    bool once = false;
    ops.on_step = [&](const std::string&) {
      if (once) return;
      once = true;  // its rows are written and noted as begun; no file has moved
      char c = 1;
      if (::write(paused[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(3);
    };
    ::close(paused[0]);
    ::close(go[1]);
    TestDb db(w.db_path());
    auto done =
        execute_cleanup_suggestion(db.db, w.suggestion(Op::kStash, db), std::nullopt, w.env(ops));
    if (!done.ok()) std::fprintf(stderr, "first run: %s\n", done.error_text().c_str());
    ::_exit(done.ok() && done->files.size() == World::files().size() ? 0 : 1);
  }
  // Only the child writes to `paused` and reads `go`, so a child that ends early is seen.
  ::close(paused[1]);
  ::close(go[0]);
  char c = 0;
  ASSERT_EQ(::read(paused[0], &c, 1), 1) << "the first run ended before moving a file";
  std::promise<std::string> second;
  std::thread other_run([&] {
    TestDb db(w.db_path());
    CleanupSuggestion s;
    s.title = "Other";
    s.action = "stash";
    s.files = {*db.row(other)};
    FaultyFileOps ops;
    auto done = execute_cleanup_suggestion(db.db, s, std::nullopt, w.env(ops));
    second.set_value(done.ok() ? "" : done.error_text());
  });
  // Given a while to go wrong; it may not finish while the first run holds its turn.
  std::future<std::string> second_done = second.get_future();
  const bool finished_early =
      second_done.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  ASSERT_EQ(::write(go[1], &c, 1), 1);
  other_run.join();
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first run failed";
  EXPECT_FALSE(finished_early) << "the second run did not wait";
  EXPECT_EQ(second_done.get(), "");
  expect_each_file_once(w, "after both runs");
  TestDb db(w.db_path());
  const auto places = history_places(db);
  for (const auto& [rel, content] : World::files()) {
    EXPECT_FALSE(read_file(w.root() + "/" + rel).has_value()) << rel << " stayed home";
    EXPECT_TRUE(places.count(w.root() + "/" + rel)) << rel << " has no history row";
  }
  EXPECT_TRUE(places.count(other));
  ::close(paused[0]);
  ::close(go[1]);
}

TEST(FaultInjection, ATargetFolderThatIsNotUtf8IsRefusedBeforeAnythingMoves) {
  World w;
  TestDb db(w.db_path());
  FaultyFileOps ops;
  ExecuteEnv env = w.env(ops);
  env.data_folder = [&]() -> Result<std::string> { return w.dir / "data\xff\xfe"; };
  auto done = execute_cleanup_suggestion(db.db, w.suggestion(Op::kStash, db), std::nullopt, env);
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error_text().find("not valid UTF-8"), std::string::npos) << done.error_text();
  EXPECT_EQ(ops.steps(), 0);
  EXPECT_EQ(db.count("organization_actions"), 0);
  for (const auto& [rel, content] : World::files()) {
    EXPECT_EQ(read_file(w.root() + "/" + rel), content) << rel;
  }
}

// A memory file system of its own, mounted for one test: another volume for real.
class OtherVolume {
 public:
  explicit OtherVolume(const std::string& size) {
    if (::geteuid() != 0) {
      why_not_ = "mounting a second volume needs root";
      return;
    }
    const std::string options = "size=" + size;
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_not_ = std::string("mount failed: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~OtherVolume() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  std::string path() const { return dir_.path(); }

 private:
  ScratchDir dir_;
  bool mounted_ = false;
  std::string why_not_;
};

std::string attribute(const std::string& path, const std::string& name) {
  std::string value(256, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
  return n < 0 ? "" : value.substr(0, static_cast<size_t>(n));
}

// An access list in the kernel's stored form: owner rw, user 4242 r, group r, mask r, other -.
std::string access_list() {
  std::string acl;
  auto put32 = [&](uint32_t v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
  auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
    acl.append(reinterpret_cast<const char*>(&tag), 2);
    acl.append(reinterpret_cast<const char*>(&perm), 2);
    put32(id);
  };
  put32(2);
  entry(0x01, 6, 0xffffffff);
  entry(0x02, 4, 4242);
  entry(0x04, 4, 0xffffffff);
  entry(0x10, 4, 0xffffffff);
  entry(0x20, 0, 0xffffffff);
  return acl;
}

TEST(FaultInjection, AStashToAnotherVolumeAndItsUndoKeepWhatTheFileIs) {
  OtherVolume volume("8m");
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  ScratchDir home("/var/tmp");
  TestDb db(home / "index.sqlite");
  const std::string root = home / "root";
  db.add_root(root);
  const std::string tagged = root + "/tagged.odt";
  const std::string twin = root + "/twin.odt";
  const std::string sparse = root + "/disk.img";
  db.add_file(tagged, root, "thesis");
  ASSERT_EQ(::setxattr(tagged.c_str(), "user.tag", "draft", 5, 0), 0);
  ASSERT_EQ(::setxattr(tagged.c_str(), "user.xdg.comment", "v2", 2, 0), 0);
  const std::string acl = access_list();
  ASSERT_EQ(::setxattr(tagged.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
      << std::strerror(errno);
  ASSERT_EQ(::link(tagged.c_str(), twin.c_str()), 0);
  db.add_file(sparse, root, "head");
  ASSERT_EQ(::truncate(sparse.c_str(), 64 << 20), 0);  // far more than the volume holds
  {
    auto conn = db.db.lock();
    ASSERT_TRUE(index::index_file(**conn, twin, root).ok());
    ASSERT_TRUE(index::index_file(**conn, sparse, root).ok());
  }
  CleanupSuggestion s;
  s.title = "Away";
  s.action = "stash";
  for (const std::string& p : {tagged, twin, sparse}) s.files.push_back(*db.row(p));
  ExecuteEnv env;
  env.data_folder = [&]() -> Result<std::string> { return volume.path(); };
  struct stat before {};
  ASSERT_EQ(::stat(tagged.c_str(), &before), 0);

  auto expect_whole = [&](const std::string& at_tagged, const std::string& at_twin,
                          const std::string& at_sparse, const std::string& when) {
    EXPECT_EQ(read_file(at_tagged), "thesis") << when;
    EXPECT_EQ(attribute(at_tagged, "user.tag"), "draft") << when;
    EXPECT_EQ(attribute(at_tagged, "user.xdg.comment"), "v2") << when;
    EXPECT_EQ(attribute(at_tagged, "system.posix_acl_access"), acl) << when;
    struct stat a {
    }, b{}, c{};
    ASSERT_EQ(::stat(at_tagged.c_str(), &a), 0) << when;
    ASSERT_EQ(::stat(at_twin.c_str(), &b), 0) << when;
    EXPECT_EQ(a.st_ino, b.st_ino) << when << ": the two names became two files";
    EXPECT_EQ(a.st_mode, before.st_mode) << when;
    EXPECT_EQ(a.st_mtim.tv_sec, before.st_mtim.tv_sec) << when;
    ASSERT_EQ(::stat(at_sparse.c_str(), &c), 0) << when;
    EXPECT_EQ(c.st_size, 64 << 20) << when;
    EXPECT_LT(c.st_blocks * 512, 1 << 20) << when << ": the holes were written out";
    EXPECT_EQ(read_file(at_sparse).value_or("").substr(0, 4), "head") << when;
  };

  auto done = execute_cleanup_suggestion(db.db, s, std::nullopt, env);
  ASSERT_TRUE(done.ok()) << done.error_text();
  ASSERT_EQ(done->files.size(), 3u);
  expect_whole(done->files[0].new_path, done->files[1].new_path, done->files[2].new_path,
               "in the stash");
  for (const std::string& p : {tagged, twin, sparse}) EXPECT_FALSE(testing::path_exists(p)) << p;

  auto undone = revert_organization_action(db.db, done->id);
  ASSERT_TRUE(undone.ok()) << undone.error_text();
  expect_whole(tagged, twin, sparse, "back home");
}

}  // namespace
}  // namespace quillo::cleanup
