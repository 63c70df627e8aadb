// The shell's side of updating: the updater's settings, the update a check found, and the two
// page commands that check for one and install it.
//
// Both commands answer through the page's responder, never by failing: with the updater's error
// text when the check or the installation fails, and with a text of their own when updates are
// not configured, no update was found first, or the program's own path is unknown. The network
// work runs on the shell's blocking pool, so the page's thread never waits for it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/app/config.h"
#include "lib/app/shell.h"
#include "lib/app/updater.h"
#include "lib/platform/result.h"

namespace quillo::shell {

class UpdateSession {
 public:
  // `program_path` is the executable an update replaces (empty: unknown). The session must
  // outlive every job it posts to `shell`.
  UpdateSession(app::Shell& shell, app::SemVer current, std::string program_path,
                app::HttpPolicy policy = {});

  // Takes the "updater" entry of the plugin settings. Fails when there is none or it does not
  // read as updater settings; the settings taken before, if any, stay.
  Status configure(const std::map<std::string, nlohmann::json>& plugin_settings);

  // Asks the update servers for a newer version. Answers null when there is none, otherwise
  // {version, body, date} (date null when the server gave none), and keeps what was found (or
  // that nothing was) for install().
  void check(std::shared_ptr<app::Responder> responder);

  // Downloads, verifies and installs the update the last check found; answers null once done.
  void install(std::shared_ptr<app::Responder> responder);

 private:
  app::Shell& shell_;
  const app::SemVer current_;
  const std::string program_path_;
  const app::HttpPolicy policy_;

  std::mutex mutex_;
  std::optional<app::UpdaterSettings> settings_;
  std::optional<app::PendingUpdate> pending_;
};

// What the page is told about an update found: {version, body, date}.
nlohmann::json update_offer(const app::UpdateManifest& manifest);

}  // namespace quillo::shell
