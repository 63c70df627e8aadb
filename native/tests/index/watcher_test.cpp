#include "lib/index/watcher.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "index/file_rows.h"
#include "index/temp_dir.h"
#include "lib/index/indexer.h"
#include "support/watch_limit.h"
#include "support/watching_child.h"

namespace quillo::index {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillo::testing::TempDir;

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path_ = dir_.file("quillo.sqlite");
    auto conn = open_index_connection(db_path_);
    ASSERT_TRUE(conn.ok()) << conn.error_text();
    conn_.emplace(std::move(*conn));
    ASSERT_TRUE(ensure_schema(*conn_).ok());
    shared_ = std::make_shared<IndexShared>(
        db_path_, EventEmitter([this](std::string_view name, const nlohmann::json&) {
          std::lock_guard lock(m_);
          if (name == "index-updated") ++updates_;
        }));
    root_ = dir_.file("Data");
    fs::create_directories(root_);
    ASSERT_TRUE(insert_scan_root(*conn_, root_, 100).ok());
    target_.roots = {root_};
    target_.shared = shared_;
    // Outside every root: what links from inside point at.
    dir_.write("Outside/secret.txt", "x");
    dir_.write("Outside/sub/inner.txt", "x");
  }

  void TearDown() override {
    if (shared_) {
      auto guard = shared_->watcher.lock();
      if (guard.ok()) (*guard)->reset();  // stops the debouncer before the folder goes
    }
  }

  int updates() {
    std::lock_guard lock(m_);
    return updates_;
  }

  void insert_row(const std::string& path) { testing::insert_bare_row(*conn_, path, root_); }

  void link(const std::string& rel_link, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), in_root(rel_link).c_str()), 0) << rel_link;
  }

  std::set<std::string> paths() { return testing::indexed_paths(*conn_); }

  std::string source_root_of(const std::string& path) {
    auto stmt = conn_->prepare("SELECT source_root FROM files WHERE path = ?1");
    EXPECT_TRUE(stmt->bind_text(1, path).ok());
    return *stmt->step() ? stmt->column_text(0) : "";
  }

  void deliver(const std::vector<std::string>& changed) {
    std::vector<platform::DebouncedEvent> events;
    for (const auto& p : changed) events.push_back({p, platform::DebouncedKind::kQuiet});
    handle_debounced_events(target_, platform::DebounceDelivery(events));
  }

  std::string in_root(const std::string& rel) const { return root_ + "/" + rel; }

  TempDir dir_;
  std::string db_path_;
  std::string root_;
  std::optional<Connection> conn_;
  std::shared_ptr<IndexShared> shared_;
  WatchTarget target_;
  std::mutex m_;
  int updates_ = 0;
};

TEST_F(WatcherTest, BatchesWriteDeleteOrSkipByWhatThePathIsNow) {
  struct Case {
    const char* name;
    std::vector<std::string> existing_rows;  // relative to the root; no file behind them
    std::vector<std::string> files_on_disk;  // made before the batch
    // Links made before the batch: relative path in the root -> target relative to the test's
    // folder (its Outside folder lies outside every root).
    std::vector<std::pair<std::string, std::string>> links;
    std::vector<std::string> batch;  // the delivered paths, relative ("" = the root)
    std::set<std::string> rows_after;
    bool updated;
  };
  const std::vector<Case> cases = {
      {"a saved file is written",
       {},
       {"notes.txt"},
       {},
       {"notes.txt", "notes.txt"},
       {"notes.txt"},
       true},
      {"a change below an excluded folder is skipped",
       {},
       {"node_modules/x.js", ".git/HEAD"},
       {},
       {"node_modules/x.js", ".git/HEAD", "node_modules"},
       {},
       false},
      {"files whose own names are excluded or temporary are not written",
       {},
       {".env", "Library", "~$draft.docx", "video.mp4.part", "keep.txt"},
       {},
       {".env", "Library", "~$draft.docx", "video.mp4.part", "keep.txt"},
       {"keep.txt"},
       true},
      {"a new excluded folder yields nothing",
       {},
       {"sub/node_modules/a.js"},
       {},
       {"sub/node_modules"},
       {},
       false},
      {"a changed folder is re-read with pruning",
       {},
       {"new/a.txt", "new/deep/b.txt", "new/.cache/c", "new/x.tmp", "new/.secret"},
       {},
       {"new"},
       {"new/a.txt", "new/deep/b.txt"},
       true},
      {"a change of the root itself walks the root",
       {},
       {"r1.txt", "d/r2.txt"},
       {},
       {""},
       {"r1.txt", "d/r2.txt"},
       true},
      {"a deleted folder with a temporary name takes its rows",
       {"old.tmp/a.txt", "old.tmp/deep/b.txt"},
       {},
       {},
       {"old.tmp"},
       {},
       true},
      {"a deleted folder with an excluded name takes its rows",
       {"node_modules/x.js", ".cache/y", "kept.txt"},
       {},
       {},
       {"node_modules", ".cache"},
       {"kept.txt"},
       true},
      {"a link to a folder outside is not walked",
       {},
       {},
       {{"usrlink", "Outside"}},
       {"usrlink"},
       {},
       false},
      {"a link to a file outside is not written",
       {},
       {},
       {{"shadow", "Outside/secret.txt"}, {"inner", "Outside/sub/inner.txt"}},
       {"shadow", "inner"},
       {},
       false},
      {"a folder walk passes over the links in it",
       {},
       {"walked/own.txt"},
       {{"walked/out", "Outside"}, {"walked/file", "Outside/secret.txt"}},
       {"walked"},
       {"walked/own.txt"},
       true},
      {"a file replaced by a link loses its row",
       {"was-file.txt", "was-folder/a.txt"},
       {},
       {{"was-file.txt", "Outside/secret.txt"}, {"was-folder", "Outside"}},
       {"was-file.txt", "was-folder"},
       {},
       true},
      {"a vanished file is deleted",
       {"gone.txt", "gone.txt.bak"},
       {},
       {},
       {"gone.txt"},
       {"gone.txt.bak"},
       true},
      {"a vanished folder takes every row below it and no sibling's",
       {"Foo/a.txt", "Foo/deep/er/b.txt", "foo/c.txt", "Foo.txt", "Foo bar/d.txt", "Foo0/e"},
       {},
       {},
       {"Foo"},
       {"foo/c.txt", "Foo.txt", "Foo bar/d.txt", "Foo0/e"},
       true},
      {"underscore is no wildcard",
       {"a_b/1.txt", "axb/2.txt"},
       {},
       {},
       {"a_b"},
       {"axb/2.txt"},
       true},
      {"percent is no wildcard",
       {"100%/1.txt", "1000/2.txt", "100x/3.txt"},
       {},
       {},
       {"100%"},
       {"1000/2.txt", "100x/3.txt"},
       true},
      {"a vanished path with no rows changes nothing",
       {"kept.txt"},
       {},
       {},
       {"never.txt"},
       {"kept.txt"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    ASSERT_TRUE(conn_->exec("DELETE FROM files").ok());
    for (const auto& r : c.existing_rows) insert_row(in_root(r));
    for (const auto& f : c.files_on_disk) dir_.write("Data/" + f, "x");
    for (const auto& [at, to] : c.links) {
      fs::create_directories(fs::path(in_root(at)).parent_path());
      link(at, dir_.file(to));
    }
    const int before = updates();
    std::vector<std::string> batch;
    for (const auto& b : c.batch) batch.push_back(b.empty() ? root_ : in_root(b));
    deliver(batch);
    std::set<std::string> expected;
    for (const auto& r : c.rows_after) expected.insert(in_root(r));
    EXPECT_EQ(paths(), expected);
    EXPECT_EQ(updates() - before, c.updated ? 1 : 0);
  }
}

TEST_F(WatcherTest, PathsOutsideEveryRootAreSkippedAndTheFirstRootWins) {
  const std::string outer = dir_.file("Outer");
  const std::string inner = outer + "/Inner";
  const std::string near_miss = dir_.file("Database");
  target_.roots = {outer, inner, dir_.file("Data")};
  ASSERT_TRUE(insert_scan_root(*conn_, outer, 50).ok());
  ASSERT_TRUE(insert_scan_root(*conn_, inner, 60).ok());
  dir_.write("Outer/Inner/f.txt", "x");
  dir_.write("Database/g.txt", "x");  // "Data" is a root, "Database" is not below it
  deliver({inner + "/f.txt", near_miss + "/g.txt"});
  EXPECT_EQ(paths(), std::set<std::string>{inner + "/f.txt"});
  EXPECT_EQ(source_root_of(inner + "/f.txt"), outer);
}

TEST_F(WatcherTest, WritesOnlyUnderRootsThatAreStillListed) {
  // The watcher captured its roots when it was built; a root removed since (the watcher is being
  // rebuilt) must get no rows, which no pass would ever take away again. A path also under a
  // root that is still listed is written under that one.
  const std::string removed = dir_.file("Removed");
  const std::string outer = dir_.file("Outer");
  const std::string inner = outer + "/Inner";
  ASSERT_TRUE(insert_scan_root(*conn_, inner, 300).ok());
  target_.roots = {outer, removed, inner, root_};
  dir_.write("Removed/r.txt", "x");
  dir_.write("Removed/dir/r2.txt", "x");
  dir_.write("Outer/o.txt", "x");
  dir_.write("Outer/Inner/i.txt", "x");
  dir_.write("Data/d.txt", "x");
  deliver(
      {removed + "/r.txt", removed + "/dir", outer + "/o.txt", inner + "/i.txt", in_root("d.txt")});
  EXPECT_EQ(paths(), (std::set<std::string>{inner + "/i.txt", in_root("d.txt")}));
  EXPECT_EQ(source_root_of(inner + "/i.txt"), inner);
}

TEST_F(WatcherTest, APathThatCannotBeReadKeepsItsRows) {
  // Tests run as root, for whom permission bits do not count, so the file layer answers the
  // failure. Only a path that is really gone loses its rows.
  const std::vector<std::string> failures = {"Permission denied (os error 13)",
                                             "Input/output error (os error 5)"};
  for (const std::string& failure : failures) {
    SCOPED_TRACE(failure);
    ASSERT_TRUE(conn_->exec("DELETE FROM files").ok());
    for (const char* rel : {"locked.txt", "locked-dir/a.txt", "gone.txt"}) insert_row(in_root(rel));
    const std::set<std::string> unreadable = {in_root("locked.txt"), in_root("locked-dir")};
    target_.probe = [&](std::string_view path, platform::LinkMode mode) {
      if (unreadable.count(std::string(path))) {
        return Result<std::optional<platform::FileMeta>>(make_error(failure));
      }
      return platform::probe_file_meta(path, mode);
    };
    deliver({in_root("locked.txt"), in_root("locked-dir"), in_root("gone.txt")});
    EXPECT_EQ(paths(), (std::set<std::string>{in_root("locked.txt"), in_root("locked-dir/a.txt")}));
  }
}

TEST_F(WatcherTest, ABatchIsWrittenInTransactionsBoundedByRowsAndByHeldTime) {
  using Clock = std::chrono::steady_clock;
  constexpr int kFiles = 95;
  struct Case {
    const char* name;
    size_t chunk_rows;
    std::chrono::milliseconds chunk_time;
    std::chrono::milliseconds tick;  // how far the test's clock moves at each reading
    size_t most_rows;                // per transaction
    size_t fewest_transactions;
    size_t most_transactions;
  };
  const std::vector<Case> cases = {
      {"full at the row bound", 40, std::chrono::hours(1), 0ms, 40, 3, 3},
      {"held for its time by the test's clock", 1'000'000, 10ms, 1ms, 10, 10, kFiles},
      {"a clock that stands still never ends one by time", 1'000'000, 1ms, 0ms, kFiles, 1, 1},
  };
  fs::create_directories(in_root("burst"));
  std::vector<std::string> batch;
  for (int i = 0; i < kFiles; ++i) {
    batch.push_back(in_root("burst/file-" + std::to_string(i) + ".txt"));
    { std::ofstream(batch.back()) << "x"; }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn_->exec("DELETE FROM files").ok());
    testing::TransactionRows rows;
    Clock::time_point now{};
    target_.chunk_rows = c.chunk_rows;
    target_.chunk_time = c.chunk_time;
    target_.chunk_pause = 0ms;
    target_.clock = [&] { return now += c.tick; };
    target_.on_connection = [&](Connection& conn) { rows.attach(conn); };
    deliver(batch);
    EXPECT_EQ(paths().size(), static_cast<size_t>(kFiles));
    EXPECT_LE(rows.largest(), c.most_rows);
    EXPECT_GE(rows.committed().size(), c.fewest_transactions);
    EXPECT_LE(rows.committed().size(), c.most_transactions);
  }
}

TEST_F(WatcherTest, ALargeBurstNeverMakesAnotherWriterGiveUp) {
  // A burst of several full transactions while another connection, with the busy limit every
  // connection of the index has, keeps writing: it must never give up, and the watcher must
  // never hold more than its bound of rows in one transaction. How long that writer waits is
  // measured by the watcher benchmark.
  constexpr size_t kFiles = 3 * kWatcherChunkRows + 500;
  std::vector<std::string> batch;
  batch.reserve(kFiles);
  fs::create_directories(in_root("burst"));
  for (size_t i = 0; i < kFiles; ++i) {
    const std::string path = in_root("burst/file-" + std::to_string(i) + ".txt");
    { std::ofstream(path) << "x"; }
    batch.push_back(path);
  }
  testing::TransactionRows rows;
  target_.on_connection = [&](Connection& conn) { rows.attach(conn); };
  auto other = open_index_connection(db_path_);
  ASSERT_TRUE(other.ok());

  std::atomic<bool> done{false};
  std::thread watcher([&] {
    deliver(batch);
    done.store(true);
  });
  int writes = 0;
  std::vector<std::string> failures;
  do {
    Status s = other->exec(
        "INSERT INTO organization_actions (action_type, title, created_at) "
        "VALUES ('move', 'probe', 0)");
    if (!s.ok()) failures.push_back(s.error_text());
    ++writes;
    std::this_thread::sleep_for(5ms);
  } while (!done.load());
  watcher.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_GT(writes, 0);
  EXPECT_EQ(paths().size(), kFiles);
  EXPECT_LE(rows.largest(), kWatcherChunkRows);
  EXPECT_GE(rows.committed().size(), (kFiles + kWatcherChunkRows - 1) / kWatcherChunkRows);
  EXPECT_EQ(updates(), 1);
}

TEST_F(WatcherTest, BatchWhoseCommitFailsChangesNothingAndSendsNothing) {
  dir_.write("Data/new.txt", "x");
  insert_row(in_root("gone.txt"));
  target_.on_connection = [](Connection& conn) {
    sqlite3_commit_hook(
        conn.raw(), [](void*) { return 1; }, nullptr);
  };
  deliver({in_root("new.txt"), in_root("gone.txt")});
  EXPECT_EQ(paths(), std::set<std::string>{in_root("gone.txt")});
  EXPECT_EQ(updates(), 0);
}

TEST_F(WatcherTest, LostEventsAndRefusedBatchesAskForARescan) {
  int rescans = 0;
  target_.rescan = [&] { ++rescans; };
  dir_.write("Data/new.txt", "x");
  handle_debounced_events(target_, platform::DebounceDelivery(make_error("lost events")));
  EXPECT_TRUE(paths().empty());  // the rescan reads the folders, the handler writes nothing
  EXPECT_EQ(rescans, 1);
  target_.on_connection = [](Connection& conn) {
    sqlite3_commit_hook(
        conn.raw(), [](void*) { return 1; }, nullptr);
  };
  deliver({in_root("new.txt")});
  EXPECT_EQ(rescans, 2);
}

// Rows written with the indexes kept in step go at a fraction of a bulk load's speed: a batch
// with as many rows to write as a pass would write as a bulk load (`tar x` of a large archive)
// asks for that pass before writing any of them; smaller ones it writes itself.
TEST_F(WatcherTest, ABatchWithAsManyRowsAsAPassBulkLoadsIsLeftToThePass) {
  struct Case {
    const char* name;
    int rows_before;  // rows already in the index, elsewhere
    bool left_to_pass;
  };
  const Case cases[] = {
      {"60 new rows in a small index", 0, true},
      {"60 new rows are few beside 800", 800, false},
  };
  target_.pass_rows = 20;
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn_->exec("DELETE FROM files").ok());
    for (int i = 0; i < c.rows_before; ++i) insert_row(in_root("old/" + std::to_string(i)));
    const std::string folder = "box" + std::to_string(run++);
    std::set<std::string> written;
    for (int i = 0; i < 60; ++i) {
      const std::string rel = folder + "/f" + std::to_string(i) + ".txt";
      dir_.write("Data/" + rel, "x");
      written.insert(in_root(rel));
    }
    int rescans = 0;
    target_.rescan = [&] { ++rescans; };
    deliver({in_root(folder)});
    EXPECT_EQ(rescans, c.left_to_pass ? 1 : 0);
    std::set<std::string> now_in = paths();
    size_t new_rows = 0;
    for (const auto& p : written) new_rows += now_in.count(p);
    EXPECT_EQ(new_rows, c.left_to_pass ? 0u : written.size());
  }
  // The pass it asked for brings the index to what a walk holds.
  ASSERT_TRUE(sync_all_roots(*shared_).ok());
  std::set<std::string> walk;
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    if (e.is_regular_file()) walk.insert(e.path().string());
  }
  EXPECT_EQ(paths(), walk);
}

TEST_F(WatcherTest, AFolderEventWritesOnlyWhatDiffersFromTheIndex) {
  dir_.write("Data/box/same.txt", "x");
  dir_.write("Data/box/grown.txt", "x");
  dir_.write("Data/box/deep/gone.txt", "x");
  dir_.write("Data/box/.hidden/kept-row", "x");  // a row the walk cannot meet stays
  insert_row(in_root("box/.hidden/kept-row"));
  deliver({in_root("box")});
  ASSERT_EQ(paths(),
            (std::set<std::string>{in_root("box/same.txt"), in_root("box/grown.txt"),
                                   in_root("box/deep/gone.txt"), in_root("box/.hidden/kept-row")}));
  ASSERT_TRUE(conn_->exec("UPDATE files SET indexed_at = 7").ok());
  dir_.write("Data/box/grown.txt", "xyz");
  dir_.write("Data/box/new.txt", "x");
  fs::remove(in_root("box/deep/gone.txt"));
  deliver({in_root("box"), in_root("box/deep/gone.txt"), in_root("box/new.txt")});
  auto stmt = conn_->prepare("SELECT path FROM files WHERE indexed_at = 7");
  std::set<std::string> untouched;
  while (*stmt->step()) untouched.insert(stmt->column_text(0));
  EXPECT_EQ(untouched,
            (std::set<std::string>{in_root("box/same.txt"), in_root("box/.hidden/kept-row")}));
  EXPECT_EQ(paths(),
            (std::set<std::string>{in_root("box/same.txt"), in_root("box/grown.txt"),
                                   in_root("box/new.txt"), in_root("box/.hidden/kept-row")}));
}

TEST_F(WatcherTest, FolderDeletionUsesThePathIndex) {
  std::string plan;
  auto stmt =
      conn_->prepare("EXPLAIN QUERY PLAN DELETE FROM files WHERE path >= 'a/' AND path < 'a0'");
  ASSERT_TRUE(stmt.ok());
  while (*stmt->step()) plan += stmt->column_text(3) + "\n";
  EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
  EXPECT_NE(plan.find("INDEX"), std::string::npos) << plan;
}

TEST(RootContaining, ComparesWholeComponents) {
  const std::vector<std::string> roots = {"/home/u/Data", "/home/u/Data/Inner", "/"};
  struct Case {
    std::string path;
    std::string root;  // "" for none
  };
  const std::vector<Case> cases = {
      {"/home/u/Data", "/home/u/Data"},
      {"/home/u/Data/x.txt", "/home/u/Data"},
      {"/home/u/Data/Inner/x.txt", "/home/u/Data"},
      {"/home/u/Database/x.txt", "/"},
      {"/home/u/data/x.txt", "/"},
  };
  for (const auto& c : cases) {
    const std::string* root = root_containing(roots, c.path);
    EXPECT_EQ(root ? *root : "", c.root) << c.path;
  }
  EXPECT_EQ(root_containing({"/home/u/Data"}, "/home/u/Database/x"), nullptr);
  EXPECT_EQ(root_containing({"/home/u/Data"}, "/home/u/Dat"), nullptr);
}

// The real notifier, end to end: the index follows creations, renames and deletions.
TEST_F(WatcherTest, IndexFollowsTheDiskThroughTheRealNotifier) {
  ASSERT_TRUE(insert_scan_root(*conn_, root_, 100).ok());
  const std::string missing = dir_.file("NotThere");
  ASSERT_TRUE(insert_scan_root(*conn_, missing, 200).ok());
  ::testing::internal::CaptureStderr();
  start_watching(shared_);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Quillo: could not watch " + missing + ": "), std::string::npos) << said;

  const auto wait_for = [&](const std::set<std::string>& want) {
    std::set<std::string> have;
    for (int i = 0; i < 300; ++i) {  // at most 30 s; each step settles 1.5 s after the change
      have = paths();
      if (have == want) return have;
      std::this_thread::sleep_for(100ms);
    }
    return have;
  };

  dir_.write("Data/a.txt", "x");
  fs::create_directories(root_ + "/Folder/Sub");
  dir_.write("Data/Folder/Sub/deep.txt", "x");
  dir_.write("Data/node_modules/skip.js", "x");
  EXPECT_EQ(wait_for({in_root("a.txt"), in_root("Folder/Sub/deep.txt")}),
            (std::set<std::string>{in_root("a.txt"), in_root("Folder/Sub/deep.txt")}));
  // The event follows the commit that made the rows visible, so it may come a moment later.
  for (int i = 0; i < 300 && updates() < 1; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_GE(updates(), 1);

  fs::rename(in_root("a.txt"), in_root("b.txt"));
  fs::rename(in_root("Folder"), in_root("Moved"));
  dir_.write("Data/Moved/Sub/later.txt", "x");  // the moved folder is still watched
  const std::set<std::string> moved = {in_root("b.txt"), in_root("Moved/Sub/deep.txt"),
                                       in_root("Moved/Sub/later.txt")};
  EXPECT_EQ(wait_for(moved), moved);

  fs::remove(in_root("b.txt"));
  fs::remove_all(in_root("Moved"));
  EXPECT_EQ(wait_for({}), std::set<std::string>{});
}

// Waits (at most 30 s) until `have()` gives `want`; returns what it gave last.
std::set<std::string> wait_for_paths(const std::function<std::set<std::string>()>& have,
                                     const std::set<std::string>& want) {
  std::set<std::string> seen;
  for (int i = 0; i < 300; ++i) {
    seen = have();
    if (seen == want) return seen;
    std::this_thread::sleep_for(100ms);
  }
  return seen;
}

// The real notifier: links, hidden and excluded names and deleted excluded folders are handled
// as a pass would handle them. A plain file made last tells when the earlier changes are in.
TEST_F(WatcherTest, RealNotifierIndexesOnlyWhatAPassWould) {
  insert_row(in_root("node_modules/left.js"));  // rows a pass would never have written
  insert_row(in_root("old.tmp/left.txt"));
  fs::create_directories(in_root("node_modules"));
  dir_.write("Data/old.tmp/left.txt", "x");
  start_watching(shared_);

  link("usrlink", dir_.file("Outside"));
  link("shadow", dir_.file("Outside/secret.txt"));
  dir_.write("Data/.env", "x");
  dir_.write("Data/NewDir/.secret", "x");
  dir_.write("Data/NewDir/seen.txt", "x");
  fs::remove_all(in_root("node_modules"));
  fs::remove_all(in_root("old.tmp"));
  dir_.write("Data/last.txt", "x");
  const std::set<std::string> want = {in_root("NewDir/seen.txt"), in_root("last.txt")};
  EXPECT_EQ(wait_for_paths([&] { return paths(); }, want), want);
  std::this_thread::sleep_for(2s);  // a later batch would show here
  EXPECT_EQ(paths(), want);
}

TEST_F(WatcherTest, RealNotifierWritesNothingUnderARootRemovedWhileChangesArrive) {
  const std::string removed = dir_.file("Removed");
  fs::create_directories(removed);
  ASSERT_TRUE(insert_scan_root(*conn_, removed, 200).ok());
  start_watching(shared_);
  // Removed from the list while the watcher still watches it, as during a rebuild.
  auto roots = query_scan_roots(*conn_);
  ASSERT_TRUE(roots.ok());
  for (const auto& r : *roots) {
    if (r.path == removed) {
      ASSERT_TRUE(delete_scan_root(*conn_, r.id).ok());
    }
  }
  dir_.write("Removed/late.txt", "x");
  dir_.write("Removed/sub/later.txt", "x");
  dir_.write("Data/kept.txt", "x");
  const std::set<std::string> want = {in_root("kept.txt")};
  EXPECT_EQ(wait_for_paths([&] { return paths(); }, want), want);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(paths(), want);
  ASSERT_TRUE(sync_all_roots(*shared_).ok());
  EXPECT_EQ(paths(), want);
}

// The real notifier with short retry times, compared with a walk of the tree once changes settle.
class LiveIndexTest : public WatcherTest {
 protected:
  void SetUp() override {
    WatcherTest::SetUp();
    shared_->watch_settings.quiet = 200ms;
    shared_->watch_settings.retry = 500ms;
  }
  void TearDown() override {
    WatcherTest::TearDown();
    // A rescan the watcher asked for runs on a thread of its own: let it end before the folder
    // goes.
    for (int i = 0; i < 1200 && shared_->running.load(); ++i) std::this_thread::sleep_for(50ms);
  }

  // The regular files a pass would hold under `top` (the tests use plain names only).
  static std::set<std::string> walk(const std::string& top) {
    std::set<std::string> files;
    std::error_code ec;
    if (!fs::is_directory(top, ec)) return files;
    for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::end(it); it.increment(ec)) {
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.insert(it->path().string());
    }
    return files;
  }

  ::testing::AssertionResult settles_to(const std::set<std::string>& want) {
    return testing::index_settles_to(*conn_, want);
  }

  ::testing::AssertionResult status_says(const std::string& text, bool present = true) {
    for (int i = 0; i < 1200; ++i) {
      const IndexStatus s = snapshot_index_status(*shared_);
      bool found = false;
      for (const auto& e : s.errors) found = found || e.find(text) != std::string::npos;
      if (found == present) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(100ms);
    }
    return ::testing::AssertionFailure()
           << "after 120 s the status " << (present ? "does not name " : "still names ") << text;
  }

  void make_files(const std::string& rel_folder, int count) {
    fs::create_directories(in_root(rel_folder));
    for (int i = 0; i < count; ++i) {
      std::ofstream(in_root(rel_folder + "/f" + std::to_string(i) + ".txt")) << "x";
    }
  }
};

TEST_F(LiveIndexTest, EventsLostWhileReadingWasStoppedAreCaughtUpByARescan) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  int limit = 16384;
  limit_file >> limit;
  make_files("old", 300);
  ASSERT_TRUE(sync_all_roots(*shared_).ok());
  auto held = std::make_shared<std::atomic<bool>>(true);
  shared_->watch_settings.hold_reading = [held] { return held->load(); };
  start_watching(shared_);
  // More events than the system queues while nobody reads, in folders already watched.
  for (int i = 0; i < 4; ++i) make_files("old/part" + std::to_string(i), limit / 4 + 100);
  for (int i = 0; i < 200; ++i) fs::remove(in_root("old/f" + std::to_string(i) + ".txt"));
  held->store(false);
  EXPECT_TRUE(settles_to(walk(root_)));
}

TEST_F(LiveIndexTest, FoldersPastTheWatchLimitAreReadAgainAndTheStatusSaysHow) {
  const quillo::testing::ScopedWatchLimit limit(4);
  for (int i = 0; i < 10; ++i) make_files("d" + std::to_string(i), 2);
  start_watching(shared_);
  EXPECT_TRUE(status_says("not watched live"));
  EXPECT_TRUE(status_says("fs.inotify.max_user_watches"));
  for (int i = 0; i < 10; ++i) make_files("d" + std::to_string(i) + "/more", 3);
  fs::remove(in_root("d9/f0.txt"));
  EXPECT_TRUE(settles_to(walk(root_)));
}

TEST_F(LiveIndexTest, ARootThatVanishesKeepsItsRowsAndIsCaughtUpWhenItComesBack) {
  make_files("a", 5);
  ASSERT_TRUE(sync_all_roots(*shared_).ok());
  const std::set<std::string> before = walk(root_);
  start_watching(shared_);
  struct Case {
    const char* name;
    std::function<void()> vanish;
    std::function<void()> come_back;
  };
  const std::string away = dir_.file("Away");
  const std::vector<Case> cases = {
      {"deleted and made again", [&] { fs::remove_all(root_); },
       [&] {
         fs::create_directories(root_);
         make_files("b", 4);
       }},
      {"renamed away and back", [&] { fs::rename(root_, away); },
       [&] {
         fs::remove(away + "/b/f0.txt");
         std::ofstream(away + "/b/late.txt") << "x";
         fs::rename(away, root_);
       }},
  };
  std::set<std::string> rows = before;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.vanish();
    EXPECT_TRUE(status_says("Folder not found: " + root_));
    EXPECT_EQ(paths(), rows);  // kept, as a pass keeps them
    c.come_back();
    EXPECT_TRUE(settles_to(walk(root_)));
    EXPECT_TRUE(status_says("Folder not found: " + root_, false));
    rows = walk(root_);
    make_files("watched-again", 1);  // the root is watched again, not only read again
    EXPECT_TRUE(settles_to(walk(root_)));
    rows = walk(root_);
  }
}

TEST_F(LiveIndexTest, AMountedRootIsCaughtUpWhenUnmountedAndMountedAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  if (::mount("quillo-test", root_.c_str(), "tmpfs", 0, "size=16m") != 0) {
    GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
  }
  start_watching(shared_);
  make_files("on-mount", 5);
  EXPECT_TRUE(settles_to(walk(root_)));
  ASSERT_EQ(::umount2(root_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
  EXPECT_TRUE(settles_to(walk(root_)));  // the folder under the mount point
  ASSERT_EQ(::mount("quillo-test", root_.c_str(), "tmpfs", 0, "size=16m"), 0)
      << std::strerror(errno);
  make_files("mounted-again", 3);
  EXPECT_TRUE(settles_to(walk(root_)));
  make_files("mounted-again/later", 2);
  EXPECT_TRUE(settles_to(walk(root_)));
  {
    auto guard = shared_->watcher.lock();
    if (guard.ok()) (*guard)->reset();
  }
  (void)::umount2(root_.c_str(), MNT_DETACH);
}

TEST_F(LiveIndexTest, ChangesWaitingWhenTheWatcherIsRebuiltAreApplied) {
  // A long quiet time: the changes still wait when the watcher is rebuilt.
  shared_->watch_settings.quiet = 3s;
  const std::string other = dir_.file("Other");
  fs::create_directories(other);
  ASSERT_TRUE(insert_scan_root(*conn_, other, 200).ok());
  start_watching(shared_);
  make_files("kept", 50);
  // The other root is removed, as the command does: the watcher is rebuilt over the rest.
  auto roots = query_scan_roots(*conn_);
  ASSERT_TRUE(roots.ok());
  for (const auto& r : *roots) {
    if (r.path == other) {
      ASSERT_TRUE(delete_scan_root(*conn_, r.id).ok());
    }
  }
  start_watching(shared_);
  EXPECT_TRUE(settles_to(walk(root_)));
}

// A pass writes rows from what its walk read earlier; a deletion the watcher wrote meanwhile
// must not be undone by them. The pass is held with rows built and not yet written (at the
// start of its bulk load) while their files are deleted and the watcher takes their rows away.
TEST_F(LiveIndexTest, RowsAPassBuiltBeforeAChangeDoNotUndoTheWatchersWriting) {
  make_files("batch", 20);
  // Rows that say another size: the pass finds every file changed and builds its row.
  for (int i = 0; i < 20; ++i) insert_row(in_root("batch/f" + std::to_string(i) + ".txt"));
  start_watching(shared_);
  std::mutex m;
  std::condition_variable cv;
  bool held = false;
  bool released = false;
  PassOptions options;
  options.bulk_rows = 5;
  options.walk_threads = 1;
  options.on_write = [&](WritePoint point) {
    if (point != WritePoint::kBulkStarted) return;
    std::unique_lock lock(m);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  };
  request_reindex(shared_, options, start_detached_thread);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return held; })) << "the pass never began its load";
  }
  fs::remove_all(in_root("batch"));
  EXPECT_TRUE(settles_to(walk(root_)));  // the watcher took the rows away
  {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
  for (int i = 0; i < 1200 && shared_->running.load(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(settles_to(walk(root_)));
}

// Nested roots (a folder and one inside it) added and removed in both orders while files are
// made and deleted in both: once the changes settle, the index holds what a walk of the roots
// still chosen finds.
TEST_F(LiveIndexTest, NestedRootsAddedAndRemovedWhileFilesChangeEndAsAWalk) {
  const std::string inner = in_root("Documents");
  make_files("Documents/old", 100);
  make_files("top", 100);
  ASSERT_TRUE(sync_all_roots(*shared_).ok());
  start_watching(shared_);
  int64_t added_at = 1000;
  const auto add = [&](const std::string& path) {
    ASSERT_TRUE(insert_scan_root(*conn_, path, ++added_at).ok());
    request_reindex(shared_);
    start_watching(shared_);
  };
  const auto remove = [&](const std::string& path) {
    auto roots = query_scan_roots(*conn_);
    ASSERT_TRUE(roots.ok());
    for (const auto& r : *roots) {
      if (r.path != path) continue;
      ASSERT_TRUE(delete_scan_root(*conn_, r.id).ok());
      start_watching(shared_);
      ASSERT_TRUE(delete_rows_of_removed_root(*conn_, path).ok());
    }
  };
  std::atomic<bool> churning{true};
  std::thread churn([&] {
    for (int round = 0; churning.load(); ++round) {
      for (const char* folder : {"Documents/new", "top/new"}) {
        fs::create_directories(in_root(folder));
        std::ofstream(in_root(std::string(folder) + "/r" + std::to_string(round) + ".txt")) << "x";
        std::error_code ec;
        fs::remove(in_root(std::string(folder) + "/r" + std::to_string(round - 3) + ".txt"), ec);
        fs::remove(in_root("Documents/old/f" + std::to_string(round % 100) + ".txt"), ec);
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  // Both orders: the inner one added to the outer one and taken away again, and the outer one
  // taken away from under the inner one and chosen again.
  const std::vector<std::pair<bool, std::string>> steps = {
      {true, inner}, {false, inner}, {true, inner}, {false, root_}, {true, root_}, {false, inner}};
  for (const auto& [adding, path] : steps) {
    if (adding) {
      add(path);
    } else {
      remove(path);
    }
    std::this_thread::sleep_for(300ms);  // paces the steps among the changes
  }
  churning.store(false);
  churn.join();
  EXPECT_TRUE(settles_to(walk(root_)));
  remove(root_);
  add(inner);
  EXPECT_TRUE(settles_to(walk(inner)));
}

// A file with two names, changed through one of them: the row of the other name follows too,
// and a file that only looks the same (same size and time, another file) keeps its row.
TEST_F(LiveIndexTest, AFileChangedThroughAnotherHardLinkGetsItsNewSizeUnderEveryName) {
  dir_.write("Data/a/one.txt", "x");
  fs::create_directories(in_root("b"));
  fs::create_hard_link(in_root("a/one.txt"), in_root("b/two.txt"));
  dir_.write("Data/lookalike.txt", "x");
  fs::last_write_time(in_root("lookalike.txt"), fs::last_write_time(in_root("a/one.txt")));
  ASSERT_TRUE(sync_all_roots(*shared_).ok());
  start_watching(shared_);
  const auto size_of = [&](const std::string& path) -> int64_t {
    auto stmt = conn_->prepare("SELECT size_bytes FROM files WHERE path = ?1");
    EXPECT_TRUE(stmt->bind_text(1, path).ok());
    return *stmt->step() ? stmt->column_int64(0) : -1;
  };
  std::ofstream(in_root("b/two.txt"), std::ios::app) << "more";
  bool followed = false;
  for (int i = 0; i < 1200 && !followed; ++i) {
    followed = size_of(in_root("a/one.txt")) == 5 && size_of(in_root("b/two.txt")) == 5;
    if (!followed) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(followed) << "one.txt: " << size_of(in_root("a/one.txt"))
                        << ", two.txt: " << size_of(in_root("b/two.txt"));
  EXPECT_EQ(size_of(in_root("lookalike.txt")), 1);
}

// Run in a child process before it starts a thread: gives up the rights by which root passes
// over file modes (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so that a folder's mode binds the
// child as it binds any user (threads started later inherit the rights). `locked` is a folder of
// mode 000 that the child must then fail to list. Answers why not, or empty.
std::string give_up_rights_over_modes(const std::string& locked) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return "the child cannot read its rights";
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    const uint32_t bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  if (syscall(SYS_capset, &header, data) != 0) return "the child cannot give up its rights";
  DIR* dir = opendir(locked.c_str());
  if (dir == nullptr) return errno == EACCES ? "" : "the child cannot look at a locked folder";
  closedir(dir);
  return "file modes do not bind the child even without those rights";
}

// A folder made unreadable and readable again, and the root itself, with files deleted and
// made meanwhile: the index ends as a walk finds the tree.
TEST_F(LiveIndexTest, FoldersMadeUnreadableAndReadableAgainEndAsAWalk) {
  dir_.write("Data/locked/keep.txt", "x");
  dir_.write("Data/locked/gone.txt", "x");
  dir_.write("Data/top.txt", "x");
  dir_.write("Data/top-gone.txt", "x");
  const std::string probe = dir_.file("Probe");
  fs::create_directories(probe);
  ASSERT_EQ(::chmod(probe.c_str(), 0), 0);
  ASSERT_TRUE(sync_all_roots(*shared_).ok());
  quillo::testing::WatchingChild watcher(db_path_, shared_->watch_settings,
                                         [&] { return give_up_rights_over_modes(probe); });
  if (!watcher.problem().empty()) GTEST_SKIP() << watcher.problem();
  struct Case {
    const char* name;
    std::string folder;
    std::function<void()> meanwhile;
  };
  const std::vector<Case> cases = {
      {"a folder below the root", in_root("locked"),
       [&] {
         fs::remove(in_root("locked/gone.txt"));
         dir_.write("Data/locked/made.txt", "x");
       }},
      {"the root itself", root_,
       [&] {
         fs::remove(in_root("top-gone.txt"));
         dir_.write("Data/top-made.txt", "x");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(c.folder.c_str(), 0), 0);
    // Paced past the quiet time, so that the watcher meets the folder while it is unreadable.
    std::this_thread::sleep_for(1s);
    c.meanwhile();
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(::chmod(c.folder.c_str(), 0755), 0);
    EXPECT_TRUE(settles_to(walk(root_)));
  }
}

TEST_F(LiveIndexTest, TheStatusSaysIndexingWhileChangesWait) {
  shared_->watch_settings.quiet = 3s;
  start_watching(shared_);
  ASSERT_FALSE(snapshot_index_status(*shared_).indexing);
  make_files("new", 3);
  bool seen = false;
  for (int i = 0; i < 1200 && !seen; ++i) {
    seen = snapshot_index_status(*shared_).indexing;
    if (!seen) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(seen) << "the status never said the index was catching up";
  EXPECT_TRUE(settles_to(walk(root_)));
  bool settled = false;
  for (int i = 0; i < 1200 && !settled; ++i) {
    settled = !snapshot_index_status(*shared_).indexing;
    if (!settled) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(settled) << "the status still says indexing after 120 s";
}

}  // namespace
}  // namespace quillo::index
