/*
 * Keeps the updater settings and the last update found behind one mutex, and turns each page
 * command into a job that answers its responder. configure() has to succeed before either command
 * gets past its first test, and install() works on what the latest successful check() stored. Each
 * command copies what it needs under the lock and lets go before the job starts, so a slow
 * download holds up no other call.
 */
#include "lib/shell/core/update_session.h"

#include <utility>

namespace quillo::shell {

using nlohmann::json;

UpdateSession::UpdateSession(app::Shell& shell, app::SemVer current, std::string program_path,
                             app::HttpPolicy policy)
    : shell_(shell),
      current_(std::move(current)),
      program_path_(std::move(program_path)),
      policy_(policy) {}

Status UpdateSession::configure(const std::map<std::string, json>& plugin_settings) {
  auto it = plugin_settings.find("updater");
  if (it == plugin_settings.end()) return make_error("the configuration has no updater settings");
  Result<app::UpdaterSettings> settings = app::read_updater_settings(it->second);
  if (!settings.ok()) return settings.error();
  // The lock is taken only once the settings have been read, so both failures above leave
  // settings_ untouched.
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings).value();
  return {};
}

void UpdateSession::check(std::shared_ptr<app::Responder> responder) {
  std::optional<app::UpdaterSettings> settings;
  {
    std::lock_guard lock(mutex_);
    settings = settings_;
  }
  if (!settings) {
    responder->reject("Updates are not configured in this build.");
    return;
  }
  // The job owns its copy of the settings, so a later configure() does not change a check under
  // way.
  shell_.spawn_blocking([this, settings = std::move(*settings), responder = std::move(responder)] {
    Result<std::optional<app::PendingUpdate>> found =
        app::check_for_update(settings, current_, policy_);
    if (!found.ok()) {
      responder->reject(found.error_text());
      return;
    }
    // Built before pending_ takes the update below, since that move empties the manifest read
    // here.
    json answer = found->has_value() ? update_offer((*found)->manifest) : json(nullptr);
    {
      // Stored before the page is answered, so an install() sent on hearing the answer finds it. A
      // check that finds nothing clears an earlier find; a failed one has already returned and
      // leaves it.
      std::lock_guard lock(mutex_);
      pending_ = std::move(*found);
    }
    responder->resolve(std::move(answer));
  });
}

void UpdateSession::install(std::shared_ptr<app::Responder> responder) {
  std::optional<app::UpdaterSettings> settings;
  std::optional<app::PendingUpdate> pending;
  {
    std::lock_guard lock(mutex_);
    settings = settings_;
    // Copied, not moved out: after a failed installation the page can try again without a new
    // check.
    pending = pending_;
  }
  if (!settings) {
    responder->reject("Updates are not configured in this build.");
    return;
  }
  if (!pending) {
    responder->reject("There is no update to install; check for updates first.");
    return;
  }
  if (program_path_.empty()) {
    responder->reject("Could not install the update: the program's own path is unknown.");
    return;
  }
  shell_.spawn_blocking([this, settings = std::move(*settings), pending = std::move(*pending),
                         responder = std::move(responder)] {
    Status done = app::download_and_install(settings, pending, program_path_, policy_);
    if (done.ok()) {
      responder->resolve(nullptr);
    } else {
      responder->reject(done.error_text());
    }
  });
}

json update_offer(const app::UpdateManifest& m) {
  // Without a publication date the key stays, with a JSON null, so the page always gets the same
  // three keys.
  return json{{"version", m.version},
              {"body", m.notes},
              {"date", m.pub_date ? json(*m.pub_date) : json(nullptr)}};
}

}  // namespace quillo::shell
