// Every step of a move, a stash, a rename and an undo, made to fail, to report another volume,
// or to end the process right after it ran: whatever happens, each file is at its original path
// or where the history says, no file is left twice or half-written, and undoing what the
// history lists brings every file home.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "cleanup/cleanup_fixture.h"
#include "commands/scratch.h"
#include "lib/cleanup/executor.h"
#include "lib/cleanup/history.h"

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
      if (!e.is_regular_file() || e.path().string().rfind(db_path(), 0) == 0) continue;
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
            // Two whole copies only where a crash fell between placing a copy across volumes
            // and removing its source; the undo below takes the surplus one back.
            if (copies > 1) ++twice;
          }
          EXPECT_LE(twice, kind == Kind::kEndProcess && sc.other_volume ? 1 : 0) << what;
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

}  // namespace
}  // namespace quillo::cleanup
