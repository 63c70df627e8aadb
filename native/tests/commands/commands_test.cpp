// The command table through the dispatcher, against a real state made by the setup step.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "commands/scratch.h"
#include "lib/app/setup.h"
#include "lib/app/state.h"
#include "lib/commands/command_table.h"
#include "lib/commands/db_access.h"
#include "lib/commands/dispatcher.h"
#include "lib/index/store.h"
#include "support/fake_shell.h"

namespace quillo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeShell;
using testing::RecordingResponder;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_file;
using testing::write_recording_script;

constexpr char kPoisoned[] = "poisoned lock: another task failed inside";

struct Call {
  bool handled = false;
  std::shared_ptr<RecordingResponder> responder = std::make_shared<RecordingResponder>();

  std::optional<json> result() const { return responder->result(); }
  std::string text() const { return responder->json_text().value_or("<no json text>"); }
  std::string error() const { return responder->error().value_or("<no error>"); }
};

class CommandsTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  // Programs the file commands start are recording scripts, never the desktop's own.
  ScopedEnv path_env{"PATH", dir / "bin" + ":" + std::string(::getenv("PATH"))};
  FakeShell shell;
  std::shared_ptr<app::AppState> state;

  void SetUp() override {
    write_recording_script(dir / "bin/xdg-open", dir / "opened");
    write_recording_script(dir / "bin/gdbus", dir / "shown");
    shell.data_dir = dir / "data";
    ASSERT_TRUE(app::setup_application(shell).ok());
    state = shell.state();
    wait_until_idle();
  }
  void TearDown() override {
    shell.release_jobs();
    shell.wait_for_jobs();
    wait_until_idle();
  }

  void wait_until_idle() {
    for (int i = 0; i < 3000 && state && state->index->running.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  Call call(std::string name, const json& args = json::object()) {
    Call out;
    app::InvokeRequest request;
    request.command = std::move(name);
    request.args = args;
    request.responder = out.responder;
    out.handled = dispatch_command(shell, std::move(request));
    return out;
  }

  // Indexes a real file under `root` through the commands' connection.
  void index_real_file(const std::string& path, const std::string& root) {
    write_file(path, "content of " + path);
    auto db = state->db.lock();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(index::index_file(**db, path, root).ok());
  }

  void poison_db_lock() {
    try {
      auto db = state->db.lock();
      throw std::runtime_error("a command failed inside");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state->db.is_poisoned());
  }
};

TEST_F(CommandsTest, RecordsKeepTheirKeyOrder) {
  index_real_file(dir / "root/a.txt", dir / "root");
  const Call stats = call("dashboard_stats");
  EXPECT_EQ(stats.text().substr(0, 29), "{\"folder_count\":0,\"file_count");
  EXPECT_NE(stats.text().find(",\"latest_indexed_at\":"), std::string::npos);
  EXPECT_NE(stats.text().find(",\"total_size_bytes\":"), std::string::npos);

  const Call files = call("files_by_paths", {{"paths", {dir / "root/a.txt"}}});
  const std::string text = files.text();
  std::vector<size_t> at;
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
  std::vector<std::string> paths(250, dir / "root/a.txt");
  const auto many = call("files_by_paths", {{"paths", paths}}).result();
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->size(), 200u);
  EXPECT_EQ(call("files_by_paths", {{"paths", json::array()}}).result(), json::array());
  const auto mixed =
      call("files_by_paths", {{"paths", {dir / "nothing", dir / "root/a.txt", dir / "root/a.txt"}}})
          .result();
  ASSERT_TRUE(mixed.has_value());
  ASSERT_EQ(mixed->size(), 2u);
  EXPECT_EQ((*mixed)[0]["path"], dir / "root/a.txt");
}

// ---- Duplicates ----

TEST_F(CommandsTest, FindDuplicatesAnswersFromAWorkerWhileOtherCommandsGoOn) {
  for (const char* name : {"one/a.bin", "two/b.bin", "three/c.bin"}) {
    write_file(dir / ("root/" + std::string(name)), std::string(40000, 'z'));
    auto db = state->db.lock();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(index::index_file(**db, dir / ("root/" + std::string(name)), dir / "root").ok());
  }
  shell.hold_jobs();
  Call first = call("find_duplicates", {{"limit", 10}});
  Call second = call("find_duplicates", {{"limit", 0}});
  EXPECT_TRUE(first.handled);
  EXPECT_TRUE(second.handled);
  EXPECT_FALSE(first.responder->answered());
  EXPECT_FALSE(second.responder->answered());

  // Meanwhile other commands are served at once, the database ones included.
  EXPECT_EQ(call("list_scan_roots").result(), json::array());
  EXPECT_TRUE(call("dashboard_stats").result().has_value());
  EXPECT_TRUE(call("suggested_folders").result().has_value());
  EXPECT_FALSE(first.responder->answered());

  shell.release_jobs();
  for (Call* c : {&first, &second}) {
    ASSERT_TRUE(c->responder->wait_for_answer());
    EXPECT_EQ(c->responder->answer_count(), 1);
    EXPECT_NE(c->responder->answer_thread(), std::this_thread::get_id());
    const auto groups = c->result();
    ASSERT_TRUE(groups.has_value()) << c->error();
    ASSERT_EQ(groups->size(), 1u) << c->text();
    EXPECT_EQ((*groups)[0]["files"].size(), 3u);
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

}  // namespace
}  // namespace quillo::commands
