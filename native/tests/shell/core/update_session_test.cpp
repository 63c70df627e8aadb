// The shell's update commands against a fake shell and servers on 127.0.0.1: what each answers
// before an update was found, that a failed check keeps nothing to install, and that the update
// a check offers is the one installed.
#include "lib/shell/core/update_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "ai/fake_http_server.h"
#include "shell/core/minisign_test_key.h"
#include "support/fake_shell.h"

namespace quillo::shell {
namespace {

using nlohmann::json;
using testing::FakeHttpServer;
using testing::FakeShell;
using testing::RecordingResponder;
using testing::ScriptedReply;

// Each test builds an UpdateSession over a FakeShell and drives it through answer(), which starts
// a check or an install, waits for the reply and for the shell's jobs, and hands back the
// responder to read. A successful install needs configure(), then a check that finds an update,
// then install(), and the tests stop at each earlier stage to see what is answered there. The
// shell's recorded "spawn_blocking" calls show whether a command began background work or was
// answered at once.
constexpr char kNotConfigured[] = "Updates are not configured in this build.";
constexpr char kNothingFound[] = "There is no update to install; check for updates first.";

// The build's own updater settings, with the endpoints replaced.
std::map<std::string, json> updater_plugin(const json& endpoints) {
  Result<app::AppConfig> config = app::build_app_config();
  EXPECT_TRUE(config.ok()) << config.error_text();
  // The entry is copied out, so replacing the endpoints touches neither the configuration nor
  // another test. An empty array is accepted here on purpose: it gives the case of settings that
  // name no endpoint.
  json updater = config->plugin_settings.at("updater");
  updater["endpoints"] = endpoints;
  return {{"updater", updater}};
}

app::SemVer current() {
  // Major is left at SemVer's own default. The fixture's 0.3.0 has to rank above this version, or
  // the check would offer nothing.
  app::SemVer version;
  version.minor = 2;
  version.patch = 1;
  return version;
}

app::HttpPolicy loopback_policy() {
  app::HttpPolicy policy;
  // The test servers speak plain HTTP, which the updater refuses under a default policy.
  policy.allow_loopback_http = true;
  policy.connect_timeout_seconds = 10;
  return policy;
}

// Runs a check or an installation and returns its one answer.
std::shared_ptr<RecordingResponder> answer(FakeShell& shell, UpdateSession& session, bool install) {
  // Ownership is shared with the session, so the responder can still be answered from a job while
  // the test holds it.
  auto responder = std::make_shared<RecordingResponder>();
  if (install) {
    session.install(responder);
  } else {
    session.check(responder);
  }
  EXPECT_TRUE(responder->wait_for_answer());
  // The count is read only after the jobs have ended. Read straight after the first answer, it
  // could miss a second one sent by a job that was still running.
  shell.wait_for_jobs();
  EXPECT_EQ(responder->answer_count(), 1);
  return responder;
}

// The answer's error text; empty when it resolved.
std::string answer_of(FakeShell& shell, UpdateSession& session, bool install) {
  // A success and an error with an empty text look the same here, so callers compare with a text
  // that is not empty.
  return answer(shell, session, install)->error().value_or("");
}

int jobs_started(const FakeShell& shell) {
  // The calls are kept in a local so that begin() and end() belong to the same vector.
  const std::vector<std::string> calls = shell.calls();
  return static_cast<int>(std::count(calls.begin(), calls.end(), "spawn_blocking"));
}

TEST(UpdateSession, WithoutSettingsNothingIsAskedOfTheNetwork) {
  FakeShell shell;
  // configure() is not called, so both commands give the same text. An install reports the missing
  // configuration before it looks for an update that was found.
  UpdateSession session(shell, current(), "/usr/bin/quillo", loopback_policy());
  EXPECT_EQ(answer_of(shell, session, false), kNotConfigured);
  EXPECT_EQ(answer_of(shell, session, true), kNotConfigured);
  EXPECT_EQ(jobs_started(shell), 0);
}

TEST(UpdateSession, ConfigurationNeedsReadableUpdaterSettings) {
  struct Case {
    const char* name;
    std::map<std::string, json> plugins;
    std::string want_error;
  };
  // The cases fail at different depths: the entry is absent, it is an object with an empty
  // endpoint list, or it is an array. The second starts from the build's own settings, so the
  // endpoints are the one thing that differs from them.
  const Case cases[] = {
      {"no updater entry",
       {{"dialog", json::object()}},
       "the configuration has no updater settings"},
      {"settings without an endpoint", updater_plugin(json::array()),
       "The updater settings name no endpoint."},
      {"settings that are no object",
       {{"updater", json::array()}},
       "The updater settings are not an object."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    UpdateSession session(shell, current(), "/usr/bin/quillo", loopback_policy());
    Status configured = session.configure(c.plugins);
    ASSERT_FALSE(configured.ok());
    EXPECT_EQ(configured.error_text(), c.want_error);
    // A refused configuration must leave the session as if configure() had not been called.
    EXPECT_EQ(answer_of(shell, session, false), kNotConfigured);
  }
}

TEST(UpdateSession, AFailedCheckReportsTheUpdatersTextAndLeavesNothingToInstall) {
  FakeShell shell;
  // Nothing listens on port 1, so the check fails at once.
  const std::map<std::string, json> plugins = updater_plugin({"http://127.0.0.1:1/latest.json"});
  UpdateSession session(shell, current(), "/usr/bin/quillo", loopback_policy());
  ASSERT_TRUE(session.configure(plugins).ok());

  // The session is configured now, so the answer changes from kNotConfigured to kNothingFound,
  // still without a job.
  EXPECT_EQ(answer_of(shell, session, true), kNothingFound);
  EXPECT_EQ(jobs_started(shell), 0);

  // The same check is run directly, past the session, to get the text to expect. This keeps the
  // transport's wording out of the test.
  Result<app::UpdaterSettings> settings = app::read_updater_settings(plugins.at("updater"));
  ASSERT_TRUE(settings.ok());
  auto direct = app::check_for_update(*settings, current(), loopback_policy());
  ASSERT_FALSE(direct.ok());
  // The transport's text names how long the refused connection took, which differs between
  // two attempts on a busy machine; the rest must be the updater's text word for word.
  const auto without_time = [](const std::string& text) {
    // "after 0 ms" and "after 12 ms" both become "after some ms"; the rest of the text stays as it
    // is.
    return std::regex_replace(text, std::regex(R"(after [0-9]+ ms)"), "after some ms");
  };
  EXPECT_EQ(without_time(answer_of(shell, session, false)), without_time(direct.error_text()));
  // The one job is the session's check. The install before it started none, and the direct call
  // does not go through the shell.
  EXPECT_EQ(jobs_started(shell), 1);

  EXPECT_EQ(answer_of(shell, session, true), kNothingFound);
}

// A manifest server announcing 0.3.0, signed with a throw-away key, whose package lies on a
// second server; and an executable to replace.
class UpdateSessionWithAnUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs and the tests of this fixture out of
    // each other's folders.
    folder = std::filesystem::temp_directory_path() /
             ("quillo-update-session-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    program = (folder / "quillo").string();
    // The stream is a temporary, so it is closed, and the bytes written out, at the end of this
    // statement.
    std::ofstream(program, std::ios::binary) << "old build";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::map<std::string, json> plugins() const {
    return {{"updater",
             {{"endpoints", {manifests.base_url() + "/latest.json"}},
              {"pubkey", key.configured()},
              {"requireSignedVersion", true}}}};
  }
  std::string program_bytes() const {
    std::ifstream in(program, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The order of the members matters, as they are built from top to bottom: the manifest is signed
  // with the key over the package and names the address of the package server. Moving `manifests`
  // above any of these would read members that do not exist yet.
  testing::TestKey key;
  // The literal is split after \x7f because a hex escape takes in all the hex digits that follow,
  // and E is one.
  const std::string package = std::string(
      "\x7f"
      "ELF new build",
      13);
  FakeHttpServer packages{{ScriptedReply{200, package}}};
  FakeHttpServer manifests{
      {ScriptedReply{200, json{{"version", "0.3.0"},
                               {"notes", "Faster search."},
                               {"url", packages.base_url() + "/quillo"},
                               {"signature", testing::b64(key.sign(package, "version:0.3.0"))}}
                              .dump()}}};
  std::filesystem::path folder;
  std::string program;
};

TEST_F(UpdateSessionWithAnUpdate, TheUpdateOfferedIsTheOneInstalled) {
  FakeShell shell;
  UpdateSession session(shell, current(), program, loopback_policy());
  ASSERT_TRUE(session.configure(plugins()).ok());
  auto offer = answer(shell, session, false);
  ASSERT_TRUE(offer->result().has_value()) << offer->error().value_or("");
  // The manifest's "notes" are offered as "body". The date is null because this manifest has no
  // publication date.
  EXPECT_EQ(*offer->result(),
            (json{{"version", "0.3.0"}, {"body", "Faster search."}, {"date", nullptr}}));
  // A check alone must leave the executable untouched.
  EXPECT_EQ(program_bytes(), "old build");

  auto installed = answer(shell, session, true);
  ASSERT_TRUE(installed->result().has_value()) << installed->error().value_or("");
  // A finished installation resolves with JSON null, which differs from having no result at all.
  EXPECT_EQ(*installed->result(), nullptr);
  EXPECT_EQ(program_bytes(), package);
}

TEST_F(UpdateSessionWithAnUpdate, AnUnknownProgramPathIsReportedBeforeAnyDownload) {
  FakeShell shell;
  UpdateSession session(shell, current(), "", loopback_policy());
  ASSERT_TRUE(session.configure(plugins()).ok());
  // The check succeeds with an empty program path, as the path matters only once something is to
  // be installed.
  ASSERT_TRUE(answer(shell, session, false)->result().has_value());
  EXPECT_EQ(answer_of(shell, session, true),
            "Could not install the update: the program's own path is unknown.");
  EXPECT_EQ(jobs_started(shell), 1);  // the check's, and no download
  EXPECT_EQ(packages.requests().size(), 0u);
}

TEST(UpdateSession, TheOfferNamesVersionNotesAndDate) {
  app::UpdateManifest manifest;
  manifest.version = "0.3.0";
  manifest.notes = "Faster search.";
  manifest.url = "https://example.com/quillo";
  EXPECT_EQ(update_offer(manifest),
            (json{{"version", "0.3.0"}, {"body", "Faster search."}, {"date", nullptr}}));
  // Only the date changes between the two offers: null while it is unset, then the manifest's text
  // as it stands. The package's address appears in neither.
  manifest.pub_date = "2026-12-01T10:00:00Z";
  EXPECT_EQ(
      update_offer(manifest),
      (json{{"version", "0.3.0"}, {"body", "Faster search."}, {"date", "2026-12-01T10:00:00Z"}}));
}

}  // namespace
}  // namespace quillo::shell
