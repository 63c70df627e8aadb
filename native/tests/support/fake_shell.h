// A Shell without a display, for the dispatcher, setup and quick-search tests.
//
// Windows are entries in a map; every call is appended to `calls` ("show main", ...). Blocking
// jobs run on real threads, joined by wait_for_jobs() and the destructor. The answers a test
// needs to steer (the data folder, window failures, shortcut and updater failures) are public
// fields.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/app/shell.h"

namespace quillo::testing {

// A Responder that records its one answer and lets a test wait for it.
class RecordingResponder : public app::Responder {
 public:
  void resolve(nlohmann::json result) override;
  void reject(std::string error_text) override;
  // Keeps the text as sent (json_text()) and its parsed value as result().
  void resolve_json_text(std::string json_text) override;

  // Waits (bounded, so a hang fails the test instead of blocking it) until an answer came.
  bool wait_for_answer();
  bool answered() const;
  int answer_count() const;
  // The answer: a result, or the error text; and on which thread it came.
  std::optional<nlohmann::json> result() const;
  std::optional<std::string> error() const;
  std::optional<std::string> json_text() const;
  std::thread::id answer_thread() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  std::optional<nlohmann::json> result_;
  std::optional<std::string> error_;
  std::optional<std::string> json_text_;
  std::thread::id thread_;
};

struct FakeWindow {
  bool visible = true;
  bool minimized = false;
  bool focused = false;
  bool centered = false;
};

class FakeShell : public app::Shell {
 public:
  FakeShell();
  ~FakeShell() override;

  Result<std::string> app_data_dir() override;
  bool has_window(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status center(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status create_window(const app::WindowDescription& description) override;
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void exit(int code) override;
  void spawn_blocking(std::function<void()> job) override;
  Status register_global_shortcut(std::string_view accelerator,
                                  std::function<void(app::ShortcutState)> handler) override;
  const std::map<std::string, nlohmann::json>& plugin_settings() const override;
  Status register_updater() override;
  void manage_state(std::shared_ptr<app::AppState> state) override;
  std::shared_ptr<app::AppState> state() override;

  // Joins every blocking job started so far.
  void wait_for_jobs();
  // While held, blocking jobs are queued on their threads but wait before running, until
  // release_jobs(). After stop_holding_new_jobs() the jobs already held keep waiting while later
  // ones run at once.
  void hold_jobs();
  void stop_holding_new_jobs();
  void release_jobs();
  // The events emitted so far (any thread).
  std::vector<std::pair<std::string, nlohmann::json>> events() const;
  std::vector<std::string> calls() const;

  // Steering.
  Result<std::string> data_dir = make_error("no data folder configured");
  std::map<std::string, FakeWindow> windows;
  std::map<std::string, nlohmann::json> settings;
  std::optional<std::string> shortcut_failure;
  std::optional<std::string> updater_failure;
  std::optional<int> exit_code;
  std::vector<app::WindowDescription> created_windows;
  std::map<std::string, std::function<void(app::ShortcutState)>> shortcuts;
  int updater_registrations = 0;

 private:
  void record(std::string call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::vector<std::thread> jobs_;
  std::condition_variable jobs_released_;
  // The gate new jobs wait at (null: none); every gate made, so release_jobs opens them all.
  std::shared_ptr<bool> gate_closed_;
  std::vector<std::shared_ptr<bool>> gates_;
  std::shared_ptr<app::AppState> state_;
};

}  // namespace quillo::testing
