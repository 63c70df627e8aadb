#include "lib/index/indexer.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "index/file_rows.h"
#include "index/temp_dir.h"
#include "lib/index/file_search.h"

namespace quillo::index {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillo::testing::TempDir;

// Every event the emitter was handed, in order; safe to use from the indexing thread.
class EventLog {
 public:
  void add(std::string_view name, const nlohmann::json& payload) {
    std::lock_guard lock(m_);
    events_.emplace_back(std::string(name), payload);
    cv_.notify_all();
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lock(m_);
    return events_;
  }
  size_t count(const std::string& name) {
    std::lock_guard lock(m_);
    size_t n = 0;
    for (const auto& e : events_) n += e.first == name;
    return n;
  }
  // Waits (at most 20 s) until `name` was emitted `n` times.
  bool wait_for(const std::string& name, size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 20s, [&] {
      size_t seen = 0;
      for (const auto& e : events_) seen += e.first == name;
      return seen >= n;
    });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

void set_mtime(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Drops the calling thread's file-system privileges so that permission bits count even when
// the tests run as root.
class WithoutFileAccessRights {
 public:
  WithoutFileAccessRights() : was_root_(geteuid() == 0) {
    if (was_root_) setfsuid(65534);
  }
  ~WithoutFileAccessRights() {
    if (was_root_) setfsuid(0);
  }

 private:
  bool was_root_;
};

class IndexerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path_ = dir_.file("quillo.sqlite");
    auto conn = open_index_connection(db_path_);
    ASSERT_TRUE(conn.ok()) << conn.error_text();
    conn_.emplace(std::move(*conn));
    ASSERT_TRUE(ensure_schema(*conn_).ok());
    shared_ = std::make_shared<IndexShared>(
        db_path_, EventEmitter([log = log_](std::string_view name, const nlohmann::json& p) {
          log->add(name, p);
        }));
  }

  void TearDown() override {
    // Let a detached indexing thread finish its pass before the folder goes.
    for (int i = 0; i < 20000 && shared_->running.load(); ++i) std::this_thread::sleep_for(1ms);
    // A thread goes on after it clears `running` (its last events), so the threads the test
    // started are joined: none may still be in its pass when the process's statics go.
    while (true) {
      std::thread thread;
      {
        std::lock_guard lock(threads_->m);
        if (threads_->started.empty()) break;
        thread = std::move(threads_->started.back());
        threads_->started.pop_back();
      }
      thread.join();
    }
  }

  // Starts an indexing thread as start_detached_thread does, but one that TearDown joins.
  ThreadStarter joined_thread() {
    return [threads = threads_](std::function<void()> body) -> Status {
      try {
        std::lock_guard lock(threads->m);
        threads->started.emplace_back(std::move(body));
        return {};
      } catch (const std::system_error& e) {
        return make_error(e.what());
      }
    };
  }

  // A scan root folder below the test's folder, registered in the database.
  std::string add_root(const std::string& rel, int64_t added_at) {
    const std::string root = dir_.file(rel);
    fs::create_directories(root);
    EXPECT_TRUE(insert_scan_root(*conn_, root, added_at).ok());
    return root;
  }

  std::map<std::string, FileRecord> rows() {
    auto stmt = conn_->prepare("SELECT " + std::string(kFileColumns) + " FROM files");
    EXPECT_TRUE(stmt.ok());
    auto records = read_file_records(*stmt);
    EXPECT_TRUE(records.ok()) << records.error_text();
    std::map<std::string, FileRecord> by_path;
    for (auto& r : *records) by_path[r.path] = r;
    return by_path;
  }

  std::set<std::string> paths() {
    std::set<std::string> p;
    for (const auto& [path, r] : rows()) p.insert(path);
    return p;
  }

  // Marks every row as written at time 0, so a later write shows in indexed_at.
  void age_rows() { ASSERT_TRUE(conn_->exec("UPDATE files SET indexed_at = 0").ok()); }

  void insert_row(const std::string& path, const std::string& root) {
    testing::insert_bare_row(*conn_, path, root);
  }

  Status pass(const PassOptions& options = {}) { return sync_all_roots(*shared_, options); }

  TempDir dir_;
  std::string db_path_;
  std::optional<Connection> conn_;
  std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
  std::shared_ptr<IndexShared> shared_;
  struct StartedThreads {
    std::mutex m;
    std::vector<std::thread> started;
  };
  std::shared_ptr<StartedThreads> threads_ = std::make_shared<StartedThreads>();
};

TEST_F(IndexerTest, FirstPassWritesFilesAndPrunesExcludedNamesButWalksAnExcludedRoot) {
  const std::string root = add_root("target", 100);  // excluded name, yet a root
  dir_.write("target/a.txt", "abc");
  dir_.write("target/sub/b.md");
  dir_.write("target/.env");
  dir_.write("target/node_modules/x.js");
  dir_.write("target/sub/.git/config");
  dir_.write("target/sub/target/built.o");
  dir_.write("target/~$lock.docx");
  dir_.write("target/movie.mp4.part");
  fs::create_directories(root + "/folder.tmp");
  dir_.write("target/folder.tmp/inside.txt");  // a temporary-looking folder is still walked
  ASSERT_EQ(symlink((root + "/a.txt").c_str(), (root + "/link.txt").c_str()), 0);
  ASSERT_EQ(symlink((root + "/sub").c_str(), (root + "/linked-dir").c_str()), 0);

  ASSERT_TRUE(pass().ok());
  const std::set<std::string> expected = {root + "/a.txt", root + "/sub/b.md",
                                          root + "/folder.tmp/inside.txt"};
  EXPECT_EQ(paths(), expected);
  auto r = rows();
  EXPECT_EQ(r[root + "/a.txt"].size_bytes, 3);
  EXPECT_EQ(r[root + "/a.txt"].source_root, root);

  const IndexStatus status = snapshot_index_status(*shared_);
  EXPECT_EQ(status.checked_files, 3u);  // temporary files and links are not counted
  EXPECT_TRUE(status.errors.empty());
  EXPECT_TRUE(status.last_completed_at.has_value());
  EXPECT_TRUE(status.indexing);  // the thread, not the pass, ends that
  EXPECT_EQ(status.current_folder, root);
}

TEST_F(IndexerTest, SecondPassWritesOnlyWhatChangedAndDeletesWhatVanished) {
  const std::string root = add_root("home", 100);
  struct Case {
    std::string name;                                // file below the root
    std::function<void(const std::string&)> change;  // applied between the passes
    bool rewritten;                                  // its row is written again
    bool present;                                    // it has a row after the second pass
  };
  const std::vector<Case> cases = {
      {"same.txt", [](const std::string&) {}, false, true},
      {"same-size-same-second.txt",
       [](const std::string& p) {
         struct stat st;
         ASSERT_EQ(stat(p.c_str(), &st), 0);
         std::ofstream(p) << "XXXX";  // same length, rewritten in place
         set_mtime(p, st.st_mtim.tv_sec);
       },
       false, true},
      {"grown.txt", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, true,
       true},
      {"touched.txt", [](const std::string& p) { set_mtime(p, 1'600'000'000); }, true, true},
      {"gone.txt", [](const std::string& p) { fs::remove(p); }, false, false},
      {"before-1970.txt", [](const std::string&) {}, false, true},
      {"sub/deep/gone-with-folder.txt",
       [&](const std::string&) { fs::remove_all(root + "/sub/deep"); }, false, false},
      {"moved-into-hidden/x.txt",
       [&](const std::string&) { fs::rename(root + "/moved-into-hidden", root + "/.hidden"); },
       false, false},
  };
  for (const auto& c : cases) dir_.write("home/" + c.name, "1234");
  set_mtime(root + "/before-1970.txt", -86400);
  dir_.write("home/Report.TXT", "r");

  ASSERT_TRUE(pass().ok());
  EXPECT_FALSE(rows()[root + "/before-1970.txt"].modified_at.has_value());
  age_rows();
  const int64_t report_id = rows()[root + "/Report.TXT"].id;
  for (const auto& c : cases) c.change(root + "/" + c.name);
  fs::rename(root + "/Report.TXT", root + "/report.txt");  // a change of letter case only
  dir_.write("home/new.txt", "n");
  ASSERT_TRUE(pass().ok());

  auto after = rows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = after.find(root + "/" + c.name);
    ASSERT_EQ(it != after.end(), c.present);
    if (c.present) {
      EXPECT_EQ(it->second.indexed_at != 0, c.rewritten);
    }
  }
  EXPECT_TRUE(after.count(root + "/new.txt"));
  EXPECT_FALSE(after.count(root + "/Report.TXT"));
  ASSERT_TRUE(after.count(root + "/report.txt"));
  EXPECT_NE(after[root + "/report.txt"].id, report_id);
  EXPECT_TRUE(snapshot_index_status(*shared_).errors.empty());
}

TEST_F(IndexerTest, PassWritesTheSameRowsAsASingleFileWrite) {
  const std::string root = add_root("home", 100);
  // (A name that is not UTF-8 is left out by the pass; see path_names_test.)
  const std::vector<std::string> names = {"Report.Final.PDF", "ΣΊΣΥΦΟΣ.TXT",  "archive.tar.gz",
                                          "notes.",           "no-extension", "Ünïcödé Fïlé.JPEG"};
  for (const auto& n : names) dir_.write("home/sub/" + n, "content");
  set_mtime(root + "/sub/notes.", 0);
  const auto columns = [&] {
    std::map<std::string, std::string> by_path;
    auto stmt = conn_->prepare(
        "SELECT path, name || '|' || extension || '|' || size_bytes || '|' || "
        "IFNULL(created_at, 'null') || '|' || IFNULL(modified_at, 'null') || '|' || "
        "source_root || '|' || search_tokens FROM files");
    while (*stmt->step()) by_path[stmt->column_text(0)] = stmt->column_text(1);
    return by_path;
  };
  ASSERT_TRUE(pass().ok());
  const auto from_pass = columns();
  ASSERT_EQ(from_pass.size(), names.size());
  ASSERT_TRUE(conn_->exec("DELETE FROM files").ok());
  for (const auto& n : names) ASSERT_TRUE(index_file(*conn_, root + "/sub/" + n, root).ok());
  EXPECT_EQ(columns(), from_pass);
}

TEST_F(IndexerTest, MissingRootIsReportedAndKeepsItsRows) {
  const std::string gone = add_root("gone", 100);
  const std::string here = add_root("here", 200);
  dir_.write("here/a.txt");
  insert_row(gone + "/old.txt", gone);
  fs::remove_all(gone);

  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(paths(), (std::set<std::string>{gone + "/old.txt", here + "/a.txt"}));
  EXPECT_EQ(snapshot_index_status(*shared_).errors,
            std::vector<std::string>{"Folder not found: " + gone});
}

TEST_F(IndexerTest, PassRemovesTheRowsOfFoldersNoLongerChosen) {
  // Rows whose source_root is no scan root any more (a change written under a root while it
  // was being removed) are visited by no walk; the pass itself must take them away.
  const std::string here = add_root("here", 100);
  const std::string removed = dir_.file("removed");
  dir_.write("removed/a.txt");
  dir_.write("here/b.txt");
  insert_row(removed + "/a.txt", removed);
  insert_row(here + "/b.txt",
             dir_.path().string());  // under a remaining root, tagged by an outer one

  ASSERT_TRUE(pass().ok());
  auto r = rows();
  EXPECT_EQ(paths(), std::set<std::string>{here + "/b.txt"});
  EXPECT_EQ(r[here + "/b.txt"].source_root, here);
}

TEST_F(IndexerTest, WritesWaitForAnotherWriterInsteadOfFailing) {
  // Another connection holds the write lock when the pass comes to write. The pass must wait
  // for it (its busy handler is asked), not fail the write at once with "database is locked".
  struct Case {
    const char* what;
    bool new_file;  // else a vanished file whose row is deleted
  };
  for (const Case c : {Case{"a batch of new files", true}, Case{"the stale rows", false}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(conn_->exec("DELETE FROM files; DELETE FROM scan_roots").ok());
    const std::string root = add_root(c.new_file ? "new" : "stale", 100);
    if (c.new_file) {
      dir_.write("new/a.txt");
    } else {
      insert_row(root + "/gone.txt", root);
    }
    auto blocker = open_index_connection(db_path_);
    ASSERT_TRUE(blocker.ok());
    auto txn = Transaction::begin(*blocker, TransactionKind::kImmediate);
    ASSERT_TRUE(txn.ok());
    struct Waiting {
      std::mutex m;
      std::condition_variable cv;
      bool asked = false;
    } waiting;
    PassOptions options;
    options.on_connection = [&](Connection& conn) {
      sqlite3_busy_handler(
          conn.raw(),
          [](void* state, int tries) {
            auto* w = static_cast<Waiting*>(state);
            {
              std::lock_guard lock(w->m);
              w->asked = true;
            }
            w->cv.notify_all();
            std::this_thread::sleep_for(1ms);
            return tries < 20'000 ? 1 : 0;
          },
          &waiting);
    };
    std::thread passing([&] { EXPECT_TRUE(pass(options).ok()); });
    {
      std::unique_lock lock(waiting.m);
      waiting.cv.wait_for(lock, 10s, [&] { return waiting.asked; });
    }
    ASSERT_TRUE(txn->commit().ok());
    passing.join();
    EXPECT_EQ(snapshot_index_status(*shared_).errors, std::vector<std::string>{});
    EXPECT_EQ(paths(),
              c.new_file ? std::set<std::string>{root + "/a.txt"} : std::set<std::string>{});
  }
}

TEST_F(IndexerTest, FolderThatCannotBeListedKeepsItsRows) {
  // The pass runs without file access rights below, so the test's files must be open to all.
  ::chmod(dir_.path().c_str(), 0777);
  const std::string root = add_root("home", 100);
  ::chmod(root.c_str(), 0777);
  dir_.write("home/locked/kept.txt");
  dir_.write("home/locked/inner/kept-too.txt");
  dir_.write("home/open/seen.txt");
  ASSERT_TRUE(pass().ok());
  insert_row(root + "/locked/vanished-meanwhile.txt", root);  // unknowable while locked
  insert_row(root + "/lockedness.txt", root);                 // a sibling, not below it
  for (const char* f : {"quillo.sqlite", "quillo.sqlite-wal", "quillo.sqlite-shm"}) {
    ::chmod(dir_.file(f).c_str(), 0666);
  }
  ASSERT_EQ(::chmod((root + "/locked").c_str(), 0), 0);

  {
    WithoutFileAccessRights unprivileged;
    ASSERT_TRUE(pass().ok());
  }
  ::chmod((root + "/locked").c_str(), 0755);
  const auto p = paths();
  EXPECT_TRUE(p.count(root + "/locked/kept.txt"));
  EXPECT_TRUE(p.count(root + "/locked/inner/kept-too.txt"));
  EXPECT_TRUE(p.count(root + "/locked/vanished-meanwhile.txt"));
  EXPECT_TRUE(p.count(root + "/open/seen.txt"));
  EXPECT_FALSE(p.count(root + "/lockedness.txt"));
  const auto errors = snapshot_index_status(*shared_).errors;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(root + "/locked"), std::string::npos) << errors[0];
}

TEST_F(IndexerTest, FileLimitStopsThePassWithoutDeletingAndSkipsLaterRoots) {
  const std::string first = add_root("first", 100);
  const std::string second = add_root("second", 200);
  for (int i = 0; i < 6; ++i) dir_.write("first/f" + std::to_string(i) + ".txt");
  dir_.write("second/s.txt");
  insert_row(first + "/vanished.txt", first);
  insert_row(second + "/vanished.txt", second);

  PassOptions options;
  options.file_limit = 4;
  options.batch_size = 2;
  ASSERT_TRUE(pass(options).ok());

  const auto p = paths();
  size_t written = 0;
  for (int i = 0; i < 6; ++i) written += p.count(first + "/f" + std::to_string(i) + ".txt");
  EXPECT_EQ(written, 4u);  // the first four counted files, their batches written
  EXPECT_TRUE(p.count(first + "/vanished.txt"));
  EXPECT_TRUE(p.count(second + "/vanished.txt"));
  EXPECT_FALSE(p.count(second + "/s.txt"));
  const IndexStatus status = snapshot_index_status(*shared_);
  EXPECT_EQ(status.checked_files, 5u);
  EXPECT_EQ(status.errors,
            std::vector<std::string>{
                "Stopped after 4 files. Choose smaller folders for faster results."});
  EXPECT_TRUE(status.last_completed_at.has_value());
}

TEST_F(IndexerTest, ErrorListKeepsTheNewestTwentyOldestFirst) {
  for (int i = 0; i < 25; ++i) push_index_error(*shared_, "e" + std::to_string(i));
  finish_index_status(*shared_);
  std::vector<std::string> expected;
  for (int i = 5; i < 25; ++i) expected.push_back("e" + std::to_string(i));
  EXPECT_EQ(snapshot_index_status(*shared_).errors, expected);

  // A pass that runs empties the list first; one that cannot start leaves it.
  add_root("home", 100);
  ASSERT_TRUE(pass().ok());
  EXPECT_TRUE(snapshot_index_status(*shared_).errors.empty());
}

TEST_F(IndexerTest, TwentyFiveFailuresInOnePassLeaveTheLastTwenty) {
  // The pass runs without file access rights below, so the test's files must be open to all.
  ::chmod(dir_.path().c_str(), 0777);
  const std::string root = add_root("home", 100);
  ::chmod(root.c_str(), 0777);
  for (int i = 0; i < 25; ++i) dir_.write("home/locked" + std::to_string(i) + "/f.txt");
  dir_.write("home/fine.txt");
  ASSERT_TRUE(pass().ok());  // makes the database before its files are opened to all
  for (const char* f : {"quillo.sqlite", "quillo.sqlite-wal", "quillo.sqlite-shm"}) {
    ::chmod(dir_.file(f).c_str(), 0666);
  }
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::chmod((root + "/locked" + std::to_string(i)).c_str(), 0), 0);
  }
  Status s;
  {
    WithoutFileAccessRights unprivileged;
    s = pass();
  }
  for (int i = 0; i < 25; ++i) ::chmod((root + "/locked" + std::to_string(i)).c_str(), 0755);
  ASSERT_TRUE(s.ok());

  const auto errors = snapshot_index_status(*shared_).errors;
  ASSERT_EQ(errors.size(), 20u);
  std::set<std::string> distinct(errors.begin(), errors.end());
  EXPECT_EQ(distinct.size(), 20u);
  for (const auto& e : errors) {
    EXPECT_EQ(e.rfind("cannot read folder " + root + "/locked", 0), 0u) << e;
    EXPECT_NE(e.find("Permission denied (os error 13)"), std::string::npos) << e;
  }
  EXPECT_TRUE(paths().count(root + "/fine.txt"));  // the rest was written
  EXPECT_EQ(snapshot_index_status(*shared_).checked_files, 1u);
}

TEST_F(IndexerTest, BatchThatTheDatabaseRefusesIsRolledBackAndReported) {
  const std::string root = add_root("home", 100);
  for (int i = 0; i < 3; ++i) dir_.write("home/f" + std::to_string(i));
  ASSERT_TRUE(conn_
                  ->exec("CREATE TRIGGER refuse BEFORE INSERT ON files BEGIN "
                         "SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  ASSERT_TRUE(pass().ok());
  EXPECT_TRUE(paths().empty());
  EXPECT_EQ(snapshot_index_status(*shared_).errors,
            std::vector<std::string>{"Could not save 3 files: refused"});
}

TEST_F(IndexerTest, BatchWhoseCommitFailsIsRolledBackAndReported) {
  const std::string root = add_root("home", 100);
  for (int i = 0; i < 3; ++i) dir_.write("home/f" + std::to_string(i));
  PassOptions failing;
  failing.on_connection = [](Connection& conn) {
    // A commit hook that refuses turns every COMMIT into a rollback with an error.
    sqlite3_commit_hook(
        conn.raw(), [](void*) { return 1; }, nullptr);
  };
  ASSERT_TRUE(pass(failing).ok());
  EXPECT_TRUE(paths().empty());
  const auto errors = snapshot_index_status(*shared_).errors;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Could not save 3 files: ", 0), 0u) << errors[0];

  // Nothing was lost for good: the next pass finds the files changed and writes them.
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(paths().size(), 3u);
}

TEST_F(IndexerTest, StaleDeletionWhoseCommitFailsIsReportedAndKeepsTheRows) {
  const std::string root = add_root("home", 100);
  insert_row(root + "/vanished.txt", root);
  PassOptions failing;
  failing.on_connection = [](Connection& conn) {
    sqlite3_commit_hook(
        conn.raw(), [](void*) { return 1; }, nullptr);
  };
  ASSERT_TRUE(pass(failing).ok());
  EXPECT_EQ(paths(), std::set<std::string>{root + "/vanished.txt"});
  const auto errors = snapshot_index_status(*shared_).errors;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("vanished"), std::string::npos) << errors[0];
}

// Rows of files that are gone are deleted by set and in bounded transactions: tens of
// thousands of them (a folder deleted with all it held) went one statement per row in one
// transaction that held the write lock for seconds. Only exactly the gone paths go: a file that
// became a folder keeps the rows below it.
TEST_F(IndexerTest, ManyVanishedFilesLeaveExactlyTheWalkAndGoInBoundedSteps) {
  const std::string root = add_root("home", 100);
  for (int folder = 0; folder < 12; ++folder) {
    for (int i = 0; i < 40; ++i) {
      dir_.write("home/d" + std::to_string(folder) + "/f" + std::to_string(i) + ".txt");
    }
  }
  dir_.write("home/became-a-folder");
  ASSERT_TRUE(pass().ok());
  ASSERT_EQ(paths().size(), 481u);

  for (int folder = 0; folder < 11; ++folder) fs::remove_all(root + "/d" + std::to_string(folder));
  for (int i = 0; i < 40; i += 2) fs::remove(root + "/d11/f" + std::to_string(i) + ".txt");
  fs::remove(root + "/became-a-folder");
  dir_.write("home/became-a-folder/inside.txt");

  testing::TransactionRows rows;
  PassOptions options;
  options.batch_size = 64;
  options.on_connection = [&rows](Connection& conn) { rows.attach(conn); };
  ASSERT_TRUE(pass(options).ok());

  std::set<std::string> walk;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) walk.insert(e.path().string());
  }
  EXPECT_EQ(paths(), walk);
  EXPECT_EQ(walk.size(), 21u);
  EXPECT_TRUE(snapshot_index_status(*shared_).errors.empty());
  // One commit writes the new file's row; each of the others deletes at most a batch's rows.
  EXPECT_LE(rows.largest(), 64u);
  size_t total = 0;
  for (size_t n : rows.committed()) total += n;
  EXPECT_EQ(total, 1 + 11 * 40 + 20 + 1);
  EXPECT_GE(rows.committed().size(), 8u);
}

TEST_F(IndexerTest, KnownFileQueryFailureEndsThePassAtOnce) {
  add_root("home", 100);
  for (int i = 0; i < 50; ++i) dir_.write("home/f" + std::to_string(i));
  ASSERT_TRUE(conn_->exec("DROP TABLE files").ok());
  const Status s = pass();
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error_text().find("no such table: files"), std::string::npos) << s.error_text();
  const IndexStatus status = snapshot_index_status(*shared_);
  EXPECT_FALSE(status.last_completed_at.has_value());
  EXPECT_TRUE(status.errors.empty());  // nothing of the root was written or reported
}

TEST_F(IndexerTest, PassThatCannotOpenTheDatabaseLeavesTheStatusAlone) {
  auto shared =
      std::make_shared<IndexShared>(dir_.file("no/such/folder/db.sqlite"), EventEmitter());
  push_index_error(*shared, "earlier");
  EXPECT_FALSE(sync_all_roots(*shared).ok());
  EXPECT_EQ(snapshot_index_status(*shared).errors, std::vector<std::string>{"earlier"});
}

TEST(FindStalePaths, KeysNotSeenAreStale) {
  struct Case {
    std::vector<std::string> known;
    std::vector<std::string> seen;
    std::set<std::string> stale;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{"/r/a", "/r/b"}, {"/r/a", "/r/b"}, {}},
      {{"/r/a", "/r/b", "/r/c"}, {"/r/b"}, {"/r/a", "/r/c"}},
      {{"/r/A"}, {"/r/a"}, {"/r/A"}},  // exact, case-sensitive text
  };
  for (const auto& c : cases) {
    KnownFiles known;
    for (const auto& k : c.known) known[k] = KnownFile{};
    std::vector<std::string> seen_texts = c.seen;
    SeenPaths seen(seen_texts.begin(), seen_texts.end());
    auto stale = find_stale_paths(known, seen);
    EXPECT_EQ(std::set<std::string>(stale.begin(), stale.end()), c.stale);
  }
}

// ---- bulk loads -------------------------------------------------------------------------------

// What a database holds, in forms that do not depend on the order rows were written in.
struct Contents {
  std::set<std::string> rows;    // every column but id and indexed_at
  std::set<std::string> terms;   // the full-text vocabulary: term, documents, occurrences
  std::set<std::string> schema;  // every table, index and trigger with its statement
  bool operator==(const Contents&) const = default;
};

std::set<std::string> lines_of(Connection& conn, const std::string& sql) {
  std::set<std::string> lines;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << stmt.error_text();
  if (!stmt.ok()) return lines;
  while (*stmt->step()) lines.insert(stmt->column_text(0));
  return lines;
}

Contents contents_of(const std::string& db_path) {
  auto conn = open_index_connection(db_path);
  EXPECT_TRUE(conn.ok());
  Contents c;
  c.rows = lines_of(*conn,
                    "SELECT path || '|' || name || '|' || extension || '|' || size_bytes || '|' || "
                    "IFNULL(created_at, 'null') || '|' || IFNULL(modified_at, 'null') || '|' || "
                    "source_root || '|' || search_tokens FROM files");
  EXPECT_TRUE(
      conn->exec("CREATE VIRTUAL TABLE temp.terms USING fts5vocab(main, files_fts, 'row')").ok());
  c.terms = lines_of(*conn, "SELECT term || '|' || doc || '|' || cnt FROM temp.terms");
  c.schema = lines_of(*conn,
                      "SELECT type || '|' || name || '|' || tbl_name || '|' || IFNULL(sql, '') "
                      "FROM sqlite_master");
  return c;
}

// SQLite's own check of the file and the full-text table's check of its index against `files`;
// empty when both pass.
std::string soundness_faults(const std::string& db_path) {
  auto conn = open_index_connection(db_path);
  if (!conn.ok()) return conn.error_text();
  std::string faults;
  for (const std::string& line : lines_of(*conn, "PRAGMA integrity_check")) {
    if (line != "ok") faults += line + "\n";
  }
  if (Status s = conn->exec("INSERT INTO files_fts(files_fts, rank) VALUES ('integrity-check', 1)");
      !s.ok()) {
    faults += "full text: " + s.error_text();
  }
  return faults;
}

// Options that make a small tree a bulk load of several batches.
PassOptions bulk_options() {
  PassOptions options;
  options.batch_size = 8;
  options.bulk_rows = 20;
  options.bulk_batch_size = 25;
  return options;
}

// bulk_options that call `at_batch` after each committed batch, with whether the bulk load was
// under way then.
PassOptions bulk_options_at_each_batch(std::function<void(bool bulk)> at_batch) {
  PassOptions options = bulk_options();
  auto bulk = std::make_shared<bool>(false);
  options.on_write = [bulk, at_batch = std::move(at_batch)](WritePoint p) {
    if (p == WritePoint::kBulkStarted) *bulk = true;
    if (p == WritePoint::kBulkEnding) *bulk = false;
    if (p == WritePoint::kBatchCommitted) at_batch(*bulk);
  };
  return options;
}

class BulkLoadTest : public IndexerTest {
 protected:
  void SetUp() override {
    IndexerTest::SetUp();
    root_ = add_root("home", 100);
    // Names that exercise every column: letter case, several dots, none, a leading dot in a
    // folder that is pruned, text that is not valid UTF-8 (which no pass writes).
    const std::vector<std::string> names = {"Report.Final.PDF", "ΣΊΣΥΦΟΣ.TXT",  "archive.tar.gz",
                                            "notes.",           "no-extension", "bad\xff\xfe.txt"};
    for (int folder = 0; folder < 4; ++folder) {
      for (int i = 0; i < 30; ++i) {
        const std::string name = std::to_string(i) + "-" + names[i % names.size()];
        dir_.write("home/folder" + std::to_string(folder) + "/" + name, std::string(i, 'x'));
        if (i % names.size() != names.size() - 1) ++files_;
      }
    }
    dir_.write("home/.hidden/skipped.txt");
  }

  // The database of the same tree written by a pass that never takes it as a bulk load.
  Contents reference_contents() {
    const std::string path = dir_.file("reference.sqlite");
    {
      auto conn = open_index_connection(path);
      EXPECT_TRUE(conn.ok() && ensure_schema(*conn).ok() &&
                  insert_scan_root(*conn, root_, 100).ok());
    }
    IndexShared shared(path, EventEmitter());
    PassOptions row_by_row;
    row_by_row.batch_size = 8;
    row_by_row.bulk_rows = 1'000'000;
    EXPECT_TRUE(sync_all_roots(shared, row_by_row).ok());
    return contents_of(path);
  }

  std::string root_;
  size_t files_ = 0;
};

TEST_F(BulkLoadTest, WritesTheSameDatabaseAsRowByRowWrites) {
  std::vector<WritePoint> points;
  PassOptions options = bulk_options();
  options.on_write = [&](WritePoint p) { points.push_back(p); };
  ASSERT_TRUE(pass(options).ok());

  ASSERT_FALSE(points.empty());
  EXPECT_EQ(std::count(points.begin(), points.end(), WritePoint::kBulkStarted), 1);
  EXPECT_EQ(points.back(), WritePoint::kBulkEnding);
  EXPECT_GT(std::count(points.begin(), points.end(), WritePoint::kBatchCommitted), 3);
  EXPECT_EQ(soundness_faults(db_path_), "");
  const Contents bulk = contents_of(db_path_);
  EXPECT_EQ(bulk.rows.size(), files_);
  EXPECT_EQ(bulk, reference_contents());
  EXPECT_EQ(snapshot_index_status(*shared_).errors,
            std::vector<std::string>{"Not indexed: 20 files whose names are not valid UTF-8"});
}

// A bulk load lets the full-text index gather more segments before it merges them, and puts
// SQLite's own setting back at its end, so the writes after it merge as any others do.
TEST_F(BulkLoadTest, MergesTheFullTextIndexLessOftenOnlyWhileItRuns) {
  auto reader = open_index_connection(db_path_);
  ASSERT_TRUE(reader.ok());
  const auto merging = [&] {
    auto value = full_text_merging(*reader);
    EXPECT_TRUE(value.ok());
    return value.ok() ? *value : -1;
  };
  std::set<int64_t> during;
  ASSERT_TRUE(pass(bulk_options_at_each_batch([&](bool bulk) {
                if (bulk) during.insert(merging());
              })).ok());
  EXPECT_EQ(during, std::set<int64_t>{kBulkFullTextMerging});
  EXPECT_EQ(merging(), kFullTextMerging);
  EXPECT_EQ(soundness_faults(db_path_), "");
}

TEST_F(BulkLoadTest, FilesAreSearchableAndCountedAtEveryBatchOfThePass) {
  auto reader = open_index_connection(db_path_);  // as the commands' connection reads
  ASSERT_TRUE(reader.ok());
  struct Seen {
    int64_t committed;
    size_t found;
    uint64_t checked;
    bool bulk;
  };
  std::vector<Seen> seen;
  const PassOptions options = bulk_options_at_each_batch([&](bool bulk) {
    Seen now{};
    auto count = reader->prepare("SELECT COUNT(*) FROM files");
    ASSERT_TRUE(count.ok() && *count->step());
    now.committed = count->column_int64(0);
    SearchRequest request;
    request.keywords = "folder";  // every file's path holds it
    request.limit = 500;
    auto hits = run_file_search(*reader, request);
    ASSERT_TRUE(hits.ok()) << hits.error_text();
    now.found = hits->size();
    now.checked = snapshot_index_status(*shared_).checked_files;
    now.bulk = bulk;
    seen.push_back(now);
  });
  ASSERT_TRUE(pass(options).ok());

  ASSERT_GT(seen.size(), 3u);
  int64_t before = 0;
  bool searched_in_bulk = false;
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.committed);
    EXPECT_GT(s.committed, before);                            // every batch adds rows
    EXPECT_EQ(s.found, static_cast<size_t>(s.committed));      // and all of them are found
    EXPECT_GE(s.checked, static_cast<uint64_t>(s.committed));  // the count has moved past them
    searched_in_bulk = searched_in_bulk || s.bulk;
    before = s.committed;
  }
  EXPECT_TRUE(searched_in_bulk);
  EXPECT_EQ(before, static_cast<int64_t>(files_));
}

// Batches written one after another append to the write-ahead log unless a checkpoint has
// copied the one before, so the log file would grow by every batch of a bulk load. It must stay
// under its bound at every commit.
TEST_F(IndexerTest, TheLogStaysUnderItsBoundWhileABulkLoadWrites) {
  const std::string root = add_root("home", 100);
  for (int folder = 0; folder < 20; ++folder) {
    for (int i = 0; i < 100; ++i) {
      dir_.write("home/folder" + std::to_string(folder) + "/file-" + std::to_string(i) + ".txt");
    }
  }
  PassOptions options;
  options.batch_size = 50;
  options.bulk_rows = 100;
  options.bulk_batch_size = 100;
  options.log_bound = 1024 * 1024;
  const std::string log = db_path_ + "-wal";
  uint64_t largest = 0;
  size_t commits = 0;
  options.on_write = [&](WritePoint p) {
    if (p != WritePoint::kBatchCommitted && p != WritePoint::kBulkEnding) return;
    std::error_code ec;
    largest = std::max<uint64_t>(largest, fs::file_size(log, ec));
    commits += p == WritePoint::kBatchCommitted;
  };
  ASSERT_TRUE(pass(options).ok());
  EXPECT_EQ(paths().size(), 2000u);
  EXPECT_GE(commits, 15u);
  EXPECT_LE(largest, options.log_bound);
  EXPECT_GT(largest, 0u);
}

// The indexes of a bulk load are built again one by one while the checkpointer copies the one
// before, so their pages pile up in the log unless an index waits for that copy. Long names
// make the indexes that hold them as large as several batches. The log is measured at the
// start of every statement of the pass, which sees every commit before it, the last index's
// included (the pass's closing checkpoint follows it).
TEST_F(IndexerTest, TheLogStaysUnderItsBoundWhileTheIndexesAreBuiltAgain) {
  const std::string root = add_root("home", 100);
  for (int folder = 0; folder < 10; ++folder) {
    for (int i = 0; i < 200; ++i) {
      dir_.write("home/folder" + std::to_string(folder) + "/" + std::string(180, 'n') + "-" +
                 std::to_string(i) + ".txt");
    }
  }
  PassOptions options;
  options.batch_size = 50;
  options.bulk_rows = 100;
  options.bulk_batch_size = 100;
  options.log_bound = 1024 * 1024;
  struct Sample {
    std::string log;
    uint64_t largest = 0;
    bool rebuilding = false;
    uint64_t largest_rebuilding = 0;
  } sample{db_path_ + "-wal"};
  options.on_connection = [&](Connection& conn) {
    sqlite3_trace_v2(
        conn.raw(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void*) {
          auto* s = static_cast<Sample*>(context);
          std::error_code ec;
          const uint64_t size = fs::file_size(s->log, ec);
          s->largest = std::max(s->largest, size);
          if (s->rebuilding) s->largest_rebuilding = std::max(s->largest_rebuilding, size);
          return 0;
        },
        &sample);
  };
  options.on_write = [&](WritePoint p) { sample.rebuilding |= p == WritePoint::kBulkEnding; };
  ASSERT_TRUE(pass(options).ok());
  EXPECT_EQ(paths().size(), 2000u);
  EXPECT_LE(sample.largest, options.log_bound);
  EXPECT_GT(sample.largest_rebuilding, 0u);
}

TEST_F(BulkLoadTest, FileWaitsInAnUnfilledBatchOnlyWhileTheWriterIsBusy) {
  // Batches that never fill: without the wait bound, the whole walk would be one batch
  // written at its end.
  std::vector<int64_t> committed;
  PassOptions options;
  options.batch_size = 1'000'000;
  options.bulk_rows = 1'000'000;
  options.batch_wait = std::chrono::milliseconds(0);
  auto reader = open_index_connection(db_path_);
  ASSERT_TRUE(reader.ok());
  options.on_write = [&](WritePoint p) {
    if (p != WritePoint::kBatchCommitted) return;
    auto count = reader->prepare("SELECT COUNT(*) FROM files");
    ASSERT_TRUE(count.ok() && *count->step());
    committed.push_back(count->column_int64(0));
  };
  ASSERT_TRUE(pass(options).ok());
  ASSERT_GE(committed.size(), 2u);
  EXPECT_EQ(committed.front(), 1);  // the first file found the writer idle
  EXPECT_EQ(committed.back(), static_cast<int64_t>(files_));
}

TEST_F(BulkLoadTest, KilledPassLeavesASoundDatabaseAndTheNextStartCompletesIt) {
  const Contents reference = reference_contents();
  struct Case {
    const char* what;
    WritePoint point;
    int occurrence;  // the process is killed when the point is reached for this time
  };
  const std::vector<Case> cases = {
      {"inside the first batch, indexes kept", WritePoint::kBatchWritten, 1},
      {"right after the indexes were dropped", WritePoint::kBulkStarted, 1},
      {"inside a bulk batch", WritePoint::kBatchWritten, 4},
      {"between bulk batches", WritePoint::kBatchCommitted, 4},
      {"before the indexes are rebuilt", WritePoint::kBulkEnding, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string db = dir_.file(std::string("killed-") + std::to_string(&c - &cases[0]));
    {
      auto conn = open_index_connection(db);
      ASSERT_TRUE(conn.ok() && ensure_schema(*conn).ok() &&
                  insert_scan_root(*conn, root_, 100).ok());
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      IndexShared shared(db, EventEmitter());
      PassOptions options = bulk_options();
      int reached = 0;
      options.on_write = [&](WritePoint p) {
        if (p == c.point && ++reached == c.occurrence) kill(getpid(), SIGKILL);
      };
      (void)sync_all_roots(shared, options);
      _exit(3);  // the point was never reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "exit status " << status;

    EXPECT_EQ(soundness_faults(db), "");
    // The next start: the schema is ensured, then a pass runs.
    {
      auto conn = open_index_connection(db);
      ASSERT_TRUE(conn.ok());
      ASSERT_TRUE(ensure_schema(*conn).ok());
    }
    IndexShared shared(db, EventEmitter());
    ASSERT_TRUE(sync_all_roots(shared, bulk_options()).ok());
    EXPECT_EQ(soundness_faults(db), "");
    EXPECT_EQ(contents_of(db), reference);
  }
}

// ---- the indexing thread ---------------------------------------------------------------------

TEST_F(IndexerTest, ThreadWithNoRootsSendsStartFinalStatusAndUpdated) {
  request_reindex(shared_);
  ASSERT_TRUE(log_->wait_for("index-updated", 1));
  const auto events = log_->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "index-status");
  EXPECT_EQ(events[0].second["indexing"], true);
  EXPECT_EQ(events[1].first, "index-status");
  EXPECT_EQ(events[1].second.dump(),
            R"({"checked_files":0,"current_folder":null,"errors":[],"indexing":false,)"
            R"("last_completed_at":)" +
                std::to_string(snapshot_index_status(*shared_).last_completed_at.value()) + "}");
  EXPECT_EQ(events[2].first, "index-updated");
  EXPECT_TRUE(events[2].second.is_null());
  // The pass ends right after its last event; a busy machine may take a while to get there.
  for (int i = 0; i < 30'000 && shared_->running.load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(shared_->running.load()) << "the pass still ran 30 s after its last event";
}

TEST_F(IndexerTest, TheStatusSaysIndexingFromTheRequestOnNotOnlyOnceThePassHasBegun) {
  // The request's thread is held back, as a busy machine may hold it before its first step.
  std::function<void()> held;
  request_reindex(shared_, PassOptions{}, [&](std::function<void()> body) {
    held = std::move(body);
    return Status{};
  });
  ASSERT_TRUE(held);
  EXPECT_TRUE(snapshot_index_status(*shared_).indexing);
  held();
  const IndexStatus after = snapshot_index_status(*shared_);
  EXPECT_FALSE(after.indexing);
  EXPECT_TRUE(after.last_completed_at.has_value());
  ASSERT_TRUE(log_->wait_for("index-updated", 1));
  const auto events = log_->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].second["indexing"], false);
}

TEST_F(IndexerTest, ThreeRequestsDuringAPassGiveExactlyOneMorePass) {
  add_root("home", 100);
  dir_.write("home/a.txt");
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int passes = 0;
  PassOptions options;
  options.on_connection = [&](Connection&) {
    std::unique_lock lock(m);
    ++passes;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  request_reindex(shared_, options, joined_thread());
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return passes == 1; }));
  }
  for (int i = 0; i < 3; ++i) request_reindex(shared_, options, joined_thread());
  {
    std::lock_guard lock(m);
    release = true;
    cv.notify_all();
  }
  ASSERT_TRUE(log_->wait_for("index-updated", 1));
  for (int i = 0; i < 30'000 && shared_->running.load(); ++i) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // room for a wrongly started extra thread to show itself

  std::lock_guard lock(m);
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(log_->count("index-updated"), 1u);
  size_t starts = 0;
  for (const auto& [name, payload] : log_->events()) {
    if (name == "index-status" && payload["indexing"] == true && payload["checked_files"] == 0) {
      ++starts;
    }
  }
  EXPECT_EQ(starts, 2u);
  EXPECT_EQ(log_->events().back().first, "index-updated");
}

TEST_F(IndexerTest, RequestMeetingAnEndingThreadIsNeverLost) {
  // Each request is followed by a pass that started after it. A request that is lost in the
  // hand-over leaves the last pass having seen fewer requests than were made.
  std::atomic<int> made{0};
  std::atomic<int> seen_by_last_pass{-1};
  PassOptions options;
  options.on_connection = [&](Connection&) { seen_by_last_pass.store(made.load()); };
  for (int round = 1; round <= 300; ++round) {
    // Counted before the request: a pass may start and read the count before this thread
    // would get to count after it.
    made.store(round);
    request_reindex(shared_, options, joined_thread());
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (seen_by_last_pass.load() < round && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    ASSERT_GE(seen_by_last_pass.load(), round) << "request " << round << " led to no pass";
  }
  for (int i = 0; i < 30'000 && shared_->running.load(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(shared_->running.load()) << "the pass still ran after 30 s";
  ASSERT_TRUE(log_->wait_for("index-updated", 1));
}

// Counts passes and waits for them, across the indexing threads of one test.
class PassCounter {
 public:
  void count() {
    std::lock_guard lock(m_);
    ++passes_;
    cv_.notify_all();
  }
  bool wait_for(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 20s, [&] { return passes_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int passes_ = 0;
};

TEST_F(IndexerTest, RequestWhileTheThreadLeavesItsLoopLeadsToAnotherPass) {
  // The request comes after the thread's last look at `rerun`, before it clears `running`.
  auto passes = std::make_shared<PassCounter>();
  auto once = std::make_shared<std::atomic<bool>>(false);
  PassOptions options;
  options.on_connection = [passes](Connection&) { passes->count(); };
  std::weak_ptr<IndexShared> weak = shared_;
  options.on_hand_over = [weak, once, options, start = joined_thread()](HandOver at) mutable {
    if (at != HandOver::kWorkerLeaving || once->exchange(true)) return;
    PassOptions plain = options;
    plain.on_hand_over = nullptr;
    request_reindex(weak.lock(), plain, start);
  };
  request_reindex(shared_, options, joined_thread());
  EXPECT_TRUE(passes->wait_for(2));
}

TEST_F(IndexerTest, RequestThatFindsTheThreadGoneBeforeItSetsRerunStartsAPass) {
  // The request finds `running` set, but the thread clears it and ends before the request has
  // set `rerun`: the request must start the pass itself.
  auto passes = std::make_shared<PassCounter>();
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool claimed = false;
    bool worker_left = false;
  };
  auto gate = std::make_shared<Gate>();
  std::thread requester;
  PassOptions late;  // the request's options: it waits between its two steps
  late.on_connection = [passes](Connection&) { passes->count(); };
  late.on_hand_over = [gate](HandOver at) {
    if (at != HandOver::kRequestFoundRunning) return;
    std::unique_lock lock(gate->m);
    gate->claimed = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->worker_left; });
  };
  PassOptions first;
  first.on_connection = [passes](Connection&) { passes->count(); };
  std::weak_ptr<IndexShared> weak = shared_;
  first.on_hand_over = [&, weak](HandOver at) {
    if (at == HandOver::kWorkerLeaving) {
      std::unique_lock lock(gate->m);
      requester = std::thread(
          [weak, late, start = joined_thread()] { request_reindex(weak.lock(), late, start); });
      gate->cv.wait(lock, [&] { return gate->claimed; });
    } else if (at == HandOver::kWorkerLeft) {
      std::lock_guard lock(gate->m);
      gate->worker_left = true;
      gate->cv.notify_all();
    }
  };
  request_reindex(shared_, first, joined_thread());
  EXPECT_TRUE(passes->wait_for(2));
  {
    // The first worker made the requester thread before it let the request go on.
    std::unique_lock lock(gate->m);
    ASSERT_TRUE(gate->cv.wait_for(lock, 20s, [&] { return gate->worker_left; }));
  }
  requester.join();
}

TEST_F(IndexerTest, StatusReadsIndexingWhileAPassStartedAtTheHandOverRuns) {
  // The first thread has cleared `running`; a request then starts a second thread, whose pass
  // resets the status and is held before its thread ends. The first thread's finish must not
  // leave the status saying "not indexing" while the second thread still runs.
  add_root("home", 100);
  dir_.write("home/a.txt");
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  PassOptions second;
  second.on_hand_over = [gate](HandOver at) {
    if (at != HandOver::kWorkerLeaving) return;
    std::unique_lock lock(gate->m);
    gate->cv.wait(lock, [&] { return gate->open; });
  };
  std::weak_ptr<IndexShared> weak = shared_;
  PassOptions first;
  first.on_hand_over = [&, weak, second](HandOver at) {
    if (at != HandOver::kWorkerLeft) return;
    const size_t before = log_->events().size();
    request_reindex(weak.lock(), second, joined_thread());
    // Until the second pass has reset the status.
    const auto started = [&] {
      const auto events = log_->events();
      for (size_t i = before; i < events.size(); ++i) {
        if (events[i].first == "index-status" && events[i].second["indexing"] == true) return true;
      }
      return false;
    };
    for (int i = 0; i < 20000 && !started(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(started());
  };
  request_reindex(shared_, first, joined_thread());
  ASSERT_TRUE(log_->wait_for("index-updated", 1));
  EXPECT_TRUE(shared_->running.load());
  EXPECT_TRUE(snapshot_index_status(*shared_).indexing);
  {
    std::lock_guard lock(gate->m);
    gate->open = true;
    gate->cv.notify_all();
  }
  ASSERT_TRUE(log_->wait_for("index-updated", 2));
  for (int i = 0; i < 2000 && shared_->running.load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(snapshot_index_status(*shared_).indexing);
}

TEST_F(IndexerTest, ThreadThatCannotStartLeavesNoPassRunning) {
  const ThreadStarter refuse = [](std::function<void()>) {
    return Status(make_error("Resource temporarily unavailable (os error 11)"));
  };
  request_reindex(shared_, PassOptions{}, refuse);
  EXPECT_FALSE(shared_->running.load());
  EXPECT_EQ(snapshot_index_status(*shared_).errors,
            std::vector<std::string>{
                "Could not start indexing: Resource temporarily unavailable (os error 11)"});

  request_reindex(shared_);  // a later request starts a pass as usual
  ASSERT_TRUE(log_->wait_for("index-updated", 1));
}

TEST_F(IndexerTest, PoisonedStatusLockSkipsStatusButThePassGoesOn) {
  const std::string root = add_root("home", 100);
  dir_.write("home/a.txt");
  shared_->status.mark_poisoned();
  push_index_error(*shared_, "dropped");
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(paths(), std::set<std::string>{root + "/a.txt"});
  EXPECT_EQ(snapshot_index_status(*shared_), IndexStatus{});
  EXPECT_EQ(log_->count("index-status"), 0u);
}

}  // namespace
}  // namespace quillo::index
