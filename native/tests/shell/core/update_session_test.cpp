// The shell's update commands against a fake shell: what each answers before an update was
// found, that a failed check keeps nothing to install, and the offer the page is shown.
#include "lib/shell/core/update_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "support/fake_shell.h"

namespace quillo::shell {
namespace {

using nlohmann::json;
using testing::FakeShell;
using testing::RecordingResponder;

constexpr char kNotConfigured[] = "Updates are not configured in this build.";
constexpr char kNothingFound[] = "There is no update to install; check for updates first.";

// The build's own updater settings, with the endpoints replaced.
std::map<std::string, json> updater_plugin(const json& endpoints) {
  Result<app::AppConfig> config = app::build_app_config();
  EXPECT_TRUE(config.ok()) << config.error_text();
  json updater = config->plugin_settings.at("updater");
  updater["endpoints"] = endpoints;
  return {{"updater", updater}};
}

app::SemVer current() {
  app::SemVer version;
  version.minor = 2;
  version.patch = 1;
  return version;
}

app::HttpPolicy loopback_policy() {
  app::HttpPolicy policy;
  policy.allow_loopback_http = true;
  policy.connect_timeout_seconds = 10;
  return policy;
}

// Runs `command` on the session and returns its one answer's error text (empty when resolved).
std::string answer_of(FakeShell& shell, UpdateSession& session, bool install) {
  auto responder = std::make_shared<RecordingResponder>();
  if (install) {
    session.install(responder);
  } else {
    session.check(responder);
  }
  EXPECT_TRUE(responder->wait_for_answer());
  shell.wait_for_jobs();
  EXPECT_EQ(responder->answer_count(), 1);
  return responder->error().value_or("");
}

int jobs_started(const FakeShell& shell) {
  const std::vector<std::string> calls = shell.calls();
  return static_cast<int>(std::count(calls.begin(), calls.end(), "spawn_blocking"));
}

TEST(UpdateSession, WithoutSettingsNothingIsAskedOfTheNetwork) {
  FakeShell shell;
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
    EXPECT_EQ(answer_of(shell, session, false), kNotConfigured);
  }
}

TEST(UpdateSession, AFailedCheckReportsTheUpdatersTextAndLeavesNothingToInstall) {
  FakeShell shell;
  // Nothing listens on port 1, so the check fails at once.
  const std::map<std::string, json> plugins = updater_plugin({"http://127.0.0.1:1/latest.json"});
  UpdateSession session(shell, current(), "/usr/bin/quillo", loopback_policy());
  ASSERT_TRUE(session.configure(plugins).ok());

  EXPECT_EQ(answer_of(shell, session, true), kNothingFound);
  EXPECT_EQ(jobs_started(shell), 0);

  Result<app::UpdaterSettings> settings = app::read_updater_settings(plugins.at("updater"));
  ASSERT_TRUE(settings.ok());
  auto direct = app::check_for_update(*settings, current(), loopback_policy());
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(answer_of(shell, session, false), direct.error_text());
  EXPECT_EQ(jobs_started(shell), 1);

  EXPECT_EQ(answer_of(shell, session, true), kNothingFound);
}

TEST(UpdateSession, TheOfferNamesVersionNotesAndDate) {
  app::UpdateManifest manifest;
  manifest.version = "0.3.0";
  manifest.notes = "Faster search.";
  manifest.url = "https://example.com/quillo";
  EXPECT_EQ(update_offer(manifest),
            (json{{"version", "0.3.0"}, {"body", "Faster search."}, {"date", nullptr}}));
  manifest.pub_date = "2026-12-01T10:00:00Z";
  EXPECT_EQ(
      update_offer(manifest),
      (json{{"version", "0.3.0"}, {"body", "Faster search."}, {"date", "2026-12-01T10:00:00Z"}}));
}

}  // namespace
}  // namespace quillo::shell
