// The AI commands through the dispatcher: argument reading, the answers' JSON text, and the
// roads that end before any request.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "ai/ai_env.h"
#include "ai/fake_http_server.h"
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
using testing::AiEnv;
using testing::AiEnvValues;
using testing::FakeShell;
using testing::RecordingResponder;

// Holds both sides of one answer, so a test can also check that a success came without an error.
struct Answered {
  std::optional<std::string> text;  // the result as sent
  std::optional<std::string> error;
};

// Sends one command through the dispatcher and waits for its answer. The responder is shared with
// the request, since the answer may come after dispatch_command has returned; reading the members
// before wait_for_answer could find them still empty.
Answered call(FakeShell& shell, const std::string& name, const json& args) {
  auto responder = std::make_shared<RecordingResponder>();
  app::InvokeRequest request;
  request.command = name;
  request.args = args;
  request.responder = responder;
  EXPECT_TRUE(dispatch_command(shell, std::move(request))) << name;
  EXPECT_TRUE(responder->wait_for_answer());
  return {responder->json_text(), responder->error()};
}

// A loopback port with nothing listening on it.
int closed_port() {
  // The server exists only to obtain a port number. It is destroyed as the function returns, after
  // the number has been read, so a later connection attempt finds no listener.
  testing::FakeHttpServer gone({{200, "{}"}});
  return gone.port();
}

// Each case gets its own settings and shell. A case with `want_text` must succeed with exactly
// that JSON; one without it must fail with an error that starts with `want_error_prefix`.
TEST(AiInterpretSearchCommand, AnswersAndFailuresOfTheCommand) {
  const std::string closed = "https://127.0.0.1:" + std::to_string(closed_port());
  struct Case {
    const char* label;
    AiEnvValues env;
    json args;
    std::optional<std::string> want_text;
    std::string want_error_prefix;
  };
  // The first case shows that a blank description is answered with an empty filter even without
  // settings, while the fourth fails for lack of them once there is something to interpret.
  const Case cases[] = {
      {"blank description, no settings at all",
       {},
       {{"description", "  \n "}},
       R"({"keywords":null,"extensions":[],"rough_time":null})",
       ""},
      {"description missing",
       {},
       json::object(),
       std::nullopt,
       missing_argument_text("ai_interpret_search", "description")},
      {"description not a text",
       {},
       {{"description", 5}},
       std::nullopt,
       "Command ai_interpret_search got an invalid argument description: "},
      {"relay off and no key",
       {"   ", std::nullopt, std::nullopt, std::nullopt},
       {{"description", "drawings of the bridge"}},
       std::nullopt,
       "AI assistance is not available right now."},
      {"relay not reachable",
       {closed, "tok-SECRET", std::nullopt, std::nullopt},
       {{"description", "drawings of the bridge"}},
       std::nullopt,
       "Could not reach Quillo AI: "},
  };
  for (const Case& c : cases) {
    AiEnv env(c.env);
    FakeShell shell;
    const Answered got = call(shell, "ai_interpret_search", c.args);
    if (c.want_text) {
      EXPECT_EQ(got.text, c.want_text) << c.label;
      EXPECT_EQ(got.error, std::nullopt) << c.label;
      continue;
    }
    // An assertion and not an expectation, because the lines below dereference the error.
    ASSERT_TRUE(got.error.has_value()) << c.label;
    // rfind with position 0 tries a match only at the start, which makes this a prefix test. The
    // rest of the message may vary, such as the reason a connection failed.
    EXPECT_EQ(got.error->rfind(c.want_error_prefix, 0), 0u) << c.label << ": " << *got.error;
    // The unreachable relay case carries this marker in its settings; the error text must not
    // repeat it.
    EXPECT_EQ(got.error->find("SECRET"), std::string::npos) << *got.error;
  }
}

// ---- ai_cleanup_suggestions, against a state made by the setup step ----

class AiCleanupCommandTest : public ::testing::Test {
 protected:
  // Declared first and therefore destroyed last, so the folder outlives the shell and the state
  // that use files in it.
  testing::ScratchDir dir;
  FakeShell shell;
  std::shared_ptr<app::AppState> state;

  void SetUp() override {
    // Must be set before setup_application runs, so that the setup works in the scratch folder.
    shell.data_dir = dir / "data";
    ASSERT_TRUE(app::setup_application(shell).ok());
    state = shell.state();
    // Waits for an index run to finish, 3000 rounds of 10 ms or about 30 seconds at most. Running
    // out of time does not fail the setup.
    for (int i = 0; i < 3000 && state->index->running.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void TearDown() override { shell.wait_for_jobs(); }

  // The lock is held until this returns, so a command that needs the database must be called
  // afterwards.
  void index_one_file() {
    testing::write_file(dir / "root/a.txt", "a");
    auto db = state->db.lock();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(index::index_file(**db, dir / "root/a.txt", dir / "root").ok());
  }
};

// The cases share one state, so their order counts: the one that indexes a file stands last,
// because the index stays filled and a later case could no longer expect the empty answer "[]".
TEST_F(AiCleanupCommandTest, AnswersAndFailuresOfTheCommand) {
  struct Case {
    const char* label;
    bool with_file;
    AiEnvValues env;
    json args;
    std::optional<std::string> want_text;
    std::string want_error_prefix;
  };
  // With an empty index the answer is "[]" even when assistance is unavailable. In the last case a
  // null limit passes argument reading, since the error is about availability and not about the
  // argument.
  const Case cases[] = {
      {"empty index, no settings", false, {}, {{"limit", 8}}, "[]", ""},
      {"empty index, relay off and no key",
       false,
       {" ", std::nullopt, std::nullopt, std::nullopt},
       json::object(),
       "[]",
       ""},
      {"limit not an integer",
       false,
       {},
       {{"limit", 1.5}},
       std::nullopt,
       "Command ai_cleanup_suggestions got an invalid argument limit: "},
      {"limit a text",
       false,
       {},
       {{"limit", "8"}},
       std::nullopt,
       "Command ai_cleanup_suggestions got an invalid argument limit: "},
      {"relay off and no key, one file",
       true,
       {" ", std::nullopt, std::nullopt, std::nullopt},
       {{"limit", nullptr}},
       std::nullopt,
       "AI assistance is not available right now."},
  };
  for (const Case& c : cases) {
    if (c.with_file) index_one_file();
    AiEnv env(c.env);
    const Answered got = call(shell, "ai_cleanup_suggestions", c.args);
    if (c.want_text) {
      EXPECT_EQ(got.text, c.want_text) << c.label;
      EXPECT_EQ(got.error, std::nullopt) << c.label;
      continue;
    }
    ASSERT_TRUE(got.error.has_value()) << c.label;
    EXPECT_EQ(got.error->rfind(c.want_error_prefix, 0), 0u) << c.label << ": " << *got.error;
  }
  // The failing cases must not have left the database lock poisoned for later commands.
  EXPECT_FALSE(state->db.is_poisoned());
}

TEST_F(AiCleanupCommandTest, PoisonedLockIsReported) {
  try {
    // `held` has to be alive when the exception leaves the block: the guard is then released
    // during unwinding, which poisons the lock. Released normally before the throw, it would leave
    // the lock usable.
    auto held = state->db.lock();
    throw std::runtime_error("a command failed inside");
  } catch (const std::runtime_error&) {
  }
  AiEnv env;
  const Answered got = call(shell, "ai_cleanup_suggestions", json::object());
  // Compared in full, unlike the prefixes above, as this message has no variable part.
  EXPECT_EQ(got.error, "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace quillo::commands
