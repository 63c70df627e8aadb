#include "lib/app/setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "commands/scratch.h"
#include "lib/app/state.h"
#include "lib/index/indexer.h"
#include "lib/index/store.h"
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

  // The first pass ran (over no roots) and reported through the shell's events.
  EXPECT_TRUE(index::snapshot_index_status(*state->index).last_completed_at.has_value());
  std::vector<std::string> events;
  for (const auto& [event, payload] : shell.events()) events.push_back(event);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "index-status");
  EXPECT_EQ(events.back(), "index-updated");

  // The commands' connection has the schema in place.
  auto db = state->db.lock();
  ASSERT_TRUE(db.ok());
  auto roots = index::query_scan_roots(**db);
  ASSERT_TRUE(roots.ok()) << roots.error_text();
  EXPECT_TRUE(roots->empty());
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
