#include "lib/app/setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "commands/command_calls.h"
#include "commands/scratch.h"
#include "lib/app/state.h"
#include "lib/index/file_rows.h"
#include "lib/index/indexer.h"
#include "lib/index/schema_upgrade.h"
#include "lib/index/store.h"
#include "lib/platform/data_folder.h"
#include "support/fake_shell.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using testing::FakeShell;
using testing::ScratchDir;
using testing::write_file;

// Waits (bounded) until no indexing thread of the state runs, so a test's folder is not taken
// away under it.
void wait_for_indexing(const std::shared_ptr<app::AppState>& state) {
  if (!state) return;
  for (int i = 0; i < 6000 && state->index->running.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> setup_calls(const FakeShell& shell) {
  std::vector<std::string> calls;
  for (const std::string& c : shell.calls()) {
    if (c == "app_data_dir" || c == "manage_state" || c.rfind("register_", 0) == 0) {
      calls.push_back(c);
    }
  }
  return calls;
}

TEST(Setup, RunsEveryStepInOrderAndHandsOverAPreparedState) {
  ScratchDir dir;
  FakeShell shell;
  shell.data_dir = dir / "share/com.brenmark.quillo";
  shell.settings["updater"] = nlohmann::json::object();

  ASSERT_TRUE(app::setup_application(shell).ok());
  const auto state = shell.state();
  ASSERT_NE(state, nullptr);
  wait_for_indexing(state);

  EXPECT_EQ(
      setup_calls(shell),
      (std::vector<std::string>{"app_data_dir", "manage_state",
                                "register_global_shortcut ctrl+shift+space", "register_updater"}));
  EXPECT_EQ(state->db_path, dir / "share/com.brenmark.quillo/quillo.sqlite");
  EXPECT_EQ(state->index->db_path, state->db_path);
  EXPECT_TRUE(fs::is_regular_file(state->db_path));

  // The first pass ran (over no roots) and reported through the shell's events. Its thread
  // sends them just after it stops counting as running, so they are waited for (bounded). The
  // watcher, started beside it, may report a status of its own after the pass's last event.
  EXPECT_TRUE(index::snapshot_index_status(*state->index).last_completed_at.has_value());
  std::vector<std::string> events;
  for (int i = 0; i < 3000; ++i) {
    events.clear();
    for (const auto& [event, payload] : shell.events()) events.push_back(event);
    if (std::find(events.begin(), events.end(), "index-updated") != events.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "index-status");
  const auto updated = std::find(events.begin(), events.end(), "index-updated");
  ASSERT_NE(updated, events.end()) << "no index-updated within 30 s";
  EXPECT_NE(std::find(events.begin(), updated, "index-status"), updated);

  // The commands' connection has the schema in place.
  auto db = state->db.lock();
  ASSERT_TRUE(db.ok());
  auto roots = index::query_scan_roots(**db);
  ASSERT_TRUE(roots.ok()) << roots.error_text();
  EXPECT_TRUE(roots->empty());
}

// The permission bits of `path` itself (a link is not followed).
mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

// The umask for one test, the old one put back after it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Everything at or below `top` that another user could open: entries with any group or other
// permission bit, looked for only where every folder from `top` down lets others through.
std::vector<std::string> open_to_others(const std::string& top) {
  std::vector<std::string> open;
  if ((mode_of(top) & 077) != 0) open.push_back(top);
  if ((mode_of(top) & 011) == 0) return open;
  for (const auto& entry : fs::directory_iterator(top)) {
    if (entry.is_directory() && !entry.is_symlink()) {
      for (std::string& inner : open_to_others(entry.path().string())) {
        open.push_back(std::move(inner));
      }
    } else if ((mode_of(entry.path().string()) & 077) != 0) {
      open.push_back(entry.path().string());
    }
  }
  return open;
}

// Stashes one old file through the command, as the page does, into the stash folder.
void stash_a_file(FakeShell& shell, const std::string& path) {
  write_file(path, "kept for later");
  const struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  {
    auto db = shell.state()->db.lock();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(index::index_file(**db, path, fs::path(path).parent_path().string()).ok());
  }
  const testing::Call suggested =
      testing::dispatch_call(shell, "cleanup_suggestions", nlohmann::json::object());
  const auto suggestions = suggested.result();
  ASSERT_TRUE(suggestions.has_value()) << suggested.error();
  nlohmann::json stale;
  for (const nlohmann::json& suggestion : *suggestions) {
    if (suggestion["id"] == "stale-files") stale = suggestion;
  }
  ASSERT_TRUE(stale.is_object()) << suggestions->dump();
  const testing::Call executed =
      testing::dispatch_call(shell, "execute_cleanup_suggestion", {{"suggestion", stale}});
  const auto action = executed.result();
  ASSERT_TRUE(action.has_value()) << executed.error();
  ASSERT_EQ((*action)["action_type"], "stash");
  ASSERT_TRUE(fs::exists(std::string((*action)["files"][0]["new_path"])));
}

TEST(SetupModes, NobodyElseCanReadWhatTheProgramMakesWhateverTheUmask) {
  const ScopedUmask mask(022);
  ScratchDir dir;
  FakeShell shell;
  const std::string data = dir / "share/com.brenmark.quillo";
  shell.data_dir = data;
  ASSERT_TRUE(app::setup_application(shell).ok());
  wait_for_indexing(shell.state());

  // The folder above it is an ordinary one; what is the program's own is private.
  EXPECT_EQ(mode_of(dir / "share"), 0755u);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data + "/Quillo Stash"), 0700u);
  // The commands' connection is open, so the write-ahead log and its index are there too.
  for (const char* name : {"quillo.sqlite", "quillo.sqlite-wal", "quillo.sqlite-shm"}) {
    EXPECT_EQ(mode_of(data + "/" + name), 0600u) << name;
  }

  stash_a_file(shell, dir / "home/letter.txt");
  EXPECT_EQ(open_to_others(data), std::vector<std::string>{});
  // Also when a stash has to make the stash folder itself again.
  fs::remove_all(data + "/Quillo Stash");
  stash_a_file(shell, dir / "home/zebra.bin");
  ASSERT_TRUE(fs::is_directory(data + "/Quillo Stash"));
  EXPECT_EQ(open_to_others(data), std::vector<std::string>{});
  shell.wait_for_jobs();
}

TEST(SetupModes, AnExistingInstallIsNarrowedAtStart) {
  const ScopedUmask mask(022);
  ScratchDir dir;
  const std::string data = dir / "com.brenmark.quillo";
  for (const std::string& folder :
       {data, data + "/webview/localstorage", data + "/Quillo Stash/1-t"}) {
    fs::create_directories(folder);
  }
  for (const std::string& file :
       {data + "/quillo.sqlite", data + "/quillo.sqlite-wal", data + "/quillo.sqlite-shm",
        data + "/quillo.sqlite-journal", data + "/webview/localstorage/quillo.localstorage"}) {
    write_file(file, "");
  }
  const auto widen = [&] {
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
  };
  widen();
  // The narrowing itself, before the database has had a say: every file it may have left.
  ASSERT_TRUE(platform::secure_data_folder(data, {"webview"}).ok());
  for (const char* name :
       {"quillo.sqlite", "quillo.sqlite-wal", "quillo.sqlite-shm", "quillo.sqlite-journal"}) {
    EXPECT_EQ(mode_of(data + "/" + name), 0600u) << name;
  }
  EXPECT_EQ(mode_of(data + "/webview"), 0700u);
  EXPECT_EQ(mode_of(data + "/webview/localstorage"), 0755u);  // inside a private folder
  EXPECT_EQ(open_to_others(data), std::vector<std::string>{});

  // And at start, where the database then opens what is there (a stale journal it removes).
  widen();
  FakeShell shell;
  shell.data_dir = data;
  ASSERT_TRUE(app::setup_application(shell).ok());
  wait_for_indexing(shell.state());

  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data + "/webview"), 0700u);
  EXPECT_EQ(mode_of(data + "/Quillo Stash"), 0700u);
  for (const char* name : {"quillo.sqlite", "quillo.sqlite-wal", "quillo.sqlite-shm"}) {
    EXPECT_EQ(mode_of(data + "/" + name), 0600u) << name;
  }
  EXPECT_EQ(open_to_others(data), std::vector<std::string>{});
  // The database itself was kept and works.
  auto db = shell.state()->db.lock();
  ASSERT_TRUE(db.ok());
  EXPECT_TRUE(index::query_scan_roots(**db).ok());
}

TEST(Setup, WithoutUpdaterSettingsNoUpdaterIsRegistered) {
  ScratchDir dir;
  FakeShell shell;
  shell.data_dir = dir / "com.brenmark.quillo";
  shell.settings["dialog"] = nlohmann::json::object();
  ASSERT_TRUE(app::setup_application(shell).ok());
  wait_for_indexing(shell.state());
  EXPECT_EQ(shell.updater_registrations, 0);
  EXPECT_FALSE(app::updater_configured(shell));
}

TEST(Setup, ARefusedShortcutDoesNotFailSetup) {
  ScratchDir dir;
  FakeShell shell;
  shell.data_dir = dir / "com.brenmark.quillo";
  shell.shortcut_failure = "held by another program";
  ASSERT_TRUE(app::setup_application(shell).ok());
  wait_for_indexing(shell.state());
  EXPECT_NE(shell.state(), nullptr);
}

TEST(Setup, EachFailingStepEndsSetupWithItsText) {
  struct Case {
    std::string name;
    std::function<void(FakeShell&, const ScratchDir&)> arrange;
    std::string error;
    bool state_managed;
  };
  const Case cases[] = {
      {"no data folder",
       [](FakeShell& s, const ScratchDir&) { s.data_dir = make_error("no home folder"); },
       "Could not resolve app data directory: no home folder", false},
      {"data folder below a file",
       [](FakeShell& s, const ScratchDir& d) {
         write_file(d / "plain", "x");
         s.data_dir = d / "plain/com.brenmark.quillo";
       },
       "Not a directory (os error 20)", false},
      {"database path is a folder",
       [](FakeShell& s, const ScratchDir& d) {
         fs::create_directories(d / "data/quillo.sqlite");
         s.data_dir = d / "data";
       },
       "unable to open database file", false},
      {"schema cannot be created",
       [](FakeShell& s, const ScratchDir& d) {
         fs::create_directories(d / "data");
         auto conn = index::open_index_connection(d / "data/quillo.sqlite");
         ASSERT_TRUE(conn.ok());
         ASSERT_TRUE(conn->exec("CREATE TABLE files (unrelated INTEGER)").ok());
         s.data_dir = d / "data";
       },
       "no such column: modified_at", false},
      {"updater registration fails",
       [](FakeShell& s, const ScratchDir& d) {
         s.data_dir = d / "data";
         s.settings["updater"] = nlohmann::json{{"endpoints", nlohmann::json::array()}};
         s.updater_failure = "updater plugin refused its settings";
       },
       "updater plugin refused its settings", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakeShell shell;
    c.arrange(shell, dir);
    const Status status = app::setup_application(shell);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error_text(), c.error);
    EXPECT_EQ(shell.state() != nullptr, c.state_managed);
    wait_for_indexing(shell.state());
  }
}

// An upgrade that left rows to rewrite has them rewritten beside the start, on a thread of its
// own: the pass leaves an unchanged file's row as it is, so only that rewrite mends its text.
TEST(Setup, RowsLeftToRewriteByAnUpgradeAreRewrittenAfterTheStart) {
  ScratchDir dir;
  FakeShell shell;
  const std::string data_dir = dir / "share/com.brenmark.quillo";
  shell.data_dir = data_dir;
  const std::string database = data_dir + "/" + platform::kDatabaseFileName;
  const std::string root = dir / "home";
  const std::string path = root +
                           "/Stra\xC3\x9F"
                           "e Plan.txt";
  fs::create_directories(root);
  write_file(path, "x");
  {
    fs::create_directories(data_dir);
    auto conn = index::open_index_connection(database);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(index::ensure_schema(*conn).ok());
    ASSERT_TRUE(index::insert_scan_root(*conn, root, 1).ok());
    ASSERT_TRUE(index::index_file(*conn, path, root).ok());
    ASSERT_TRUE(conn->exec("UPDATE files SET search_tokens = 'stale'; "
                           "CREATE TABLE upgrade_search_tokens_pending (next_id INTEGER NOT NULL); "
                           "INSERT INTO upgrade_search_tokens_pending (next_id) VALUES (0);")
                    .ok())
        << conn->error_message();
  }
  ASSERT_TRUE(app::setup_application(shell).ok());
  wait_for_indexing(shell.state());

  // The test's folder goes once the thread is done with the file.
  const auto& shared = shell.state()->index;
  for (int i = 0; i < 6000 && shared->rewriting.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(shared->rewriting.load());
  auto conn = index::open_index_connection(database);
  ASSERT_TRUE(conn.ok());
  auto pending = index::search_tokens_rewrite_pending(*conn);
  ASSERT_TRUE(pending.ok()) << pending.error_text();
  ASSERT_FALSE(*pending);
  auto stored = conn->prepare("SELECT name, search_tokens FROM files");
  ASSERT_TRUE(stored.ok());
  auto row = stored->step();
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ(stored->column_text(1), index::search_tokens_text(stored->column_text(0), path));
}

TEST(Setup, AFirstStartTakesOverTheLegacyDatabase) {
  ScratchDir dir;
  testing::ScopedEnv data_home("XDG_DATA_HOME", dir.path());
  {
    fs::create_directories(dir / "com.brenmark.brenqui");
    auto old = index::open_index_connection(dir / "com.brenmark.brenqui/brenqui.sqlite");
    ASSERT_TRUE(old.ok());
    ASSERT_TRUE(index::ensure_schema(*old).ok());
    ASSERT_TRUE(index::insert_scan_root(*old, "/srv/old-root", 1700000000).ok());
    ASSERT_TRUE(old->exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  }
  FakeShell shell;
  shell.data_dir = std::string(::getenv("XDG_DATA_HOME")) + "/com.brenmark.quillo";
  ASSERT_TRUE(app::setup_application(shell).ok());
  const auto state = shell.state();
  wait_for_indexing(state);
  auto db = state->db.lock();
  ASSERT_TRUE(db.ok());
  auto roots = index::query_scan_roots(**db);
  ASSERT_TRUE(roots.ok()) << roots.error_text();
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ((*roots)[0].path, "/srv/old-root");
  EXPECT_TRUE(fs::exists(dir / "com.brenmark.brenqui/brenqui.sqlite"));
}

}  // namespace
}  // namespace quillo
