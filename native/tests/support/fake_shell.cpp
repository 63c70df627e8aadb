/*
 * Stands in for the desktop shell and its responders by recording what the application asks for
 * and returning answers that a test has set. Window operations change entries in a map, while
 * events, calls, jobs and the managed state sit behind one mutex because background threads reach
 * them too. Jobs run on real threads and may first wait at a gate that the test opens. Destruction
 * opens the gates, joins the jobs and then waits for the index state to be let go, since work
 * still running could call back into the shell.
 */
#include "support/fake_shell.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "lib/app/state.h"

namespace quillo::testing {

// Every answer raises count_ and a later one overwrites the stored result, so a test can detect a
// double answer through answer_count().
void RecordingResponder::resolve(nlohmann::json result) {
  std::lock_guard lock(mutex_);
  ++count_;
  result_ = std::move(result);
  thread_ = std::this_thread::get_id();
  changed_.notify_all();
}

void RecordingResponder::resolve_json_text(std::string json_text) {
  std::lock_guard lock(mutex_);
  ++count_;
  // With exceptions off, malformed text gives a discarded JSON value instead of throwing. Parsing
  // comes before the move below, which empties json_text.
  result_ = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  json_text_ = std::move(json_text);
  thread_ = std::this_thread::get_id();
  changed_.notify_all();
}

std::optional<std::string> RecordingResponder::json_text() const {
  std::lock_guard lock(mutex_);
  return json_text_;
}

void RecordingResponder::reject(std::string error_text) {
  std::lock_guard lock(mutex_);
  ++count_;
  error_ = std::move(error_text);
  thread_ = std::this_thread::get_id();
  changed_.notify_all();
}

bool RecordingResponder::wait_for_answer() {
  std::unique_lock lock(mutex_);
  // The predicate looks at count_, so an answer that came before the wait returns at once; after
  // 60 seconds without one the result is false.
  return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ > 0; });
}

bool RecordingResponder::answered() const {
  std::lock_guard lock(mutex_);
  return count_ > 0;
}

int RecordingResponder::answer_count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::optional<nlohmann::json> RecordingResponder::result() const {
  std::lock_guard lock(mutex_);
  return result_;
}

std::optional<std::string> RecordingResponder::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::thread::id RecordingResponder::answer_thread() const {
  std::lock_guard lock(mutex_);
  return thread_;
}

FakeShell::FakeShell() { windows["main"] = FakeWindow{}; }

FakeShell::~FakeShell() {
  // Held jobs must be released first, or the join in wait_for_jobs() would never end.
  release_jobs();
  wait_for_jobs();
  // Background work made by setup (indexing thread, watcher, sweeps) emits through this shell;
  // it must be over before the shell goes. The watcher is dropped, then every other holder of
  // the index state is waited for (bounded, so a stuck thread fails loudly instead of hanging).
  std::shared_ptr<app::AppState> state = this->state();
  // Without a managed state there is no index to wait for.
  if (!state) return;
  // A watcher still being set up would be put in place after the reset: wait for it first.
  for (int i = 0; i < 3000; ++i) {
    {
      std::lock_guard lock(state->index->rebuilds.mutex);
      if (!state->index->rebuilds.running) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (auto watcher = state->index->watcher.lock(); watcher.ok()) (*watcher)->reset();
  // One reference belongs to the state itself, so a count above 1 means another holder remains.
  // 3000 steps of 10 ms allow about 30 seconds.
  for (int i = 0; i < 3000 && state->index.use_count() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (state->index.use_count() > 1) {
    std::fprintf(stderr, "FakeShell: background work still holds the index state\n");
    std::abort();
  }
}

// Takes mutex_, which is not recursive, so callers must record before locking it themselves.
void FakeShell::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

Result<std::string> FakeShell::app_data_dir() {
  record("app_data_dir");
  return data_dir;
}

bool FakeShell::has_window(std::string_view label) {
  return windows.count(std::string(label)) != 0;
}

Result<bool> FakeShell::is_visible(std::string_view label) {
  const auto it = windows.find(std::string(label));
  if (it == windows.end()) return make_error("no window " + std::string(label));
  return it->second.visible;
}

// Defines one window operation. The call is logged under the method's own name, such as "show
// main", before the lookup, so a request for an unknown window is logged too and then fails.
#define QUILLO_FAKE_WINDOW_OP(name, body)                                          \
  Status FakeShell::name(std::string_view label) {                                 \
    record(#name " " + std::string(label));                                        \
    const auto it = windows.find(std::string(label));                              \
    if (it == windows.end()) return make_error("no window " + std::string(label)); \
    FakeWindow& w = it->second;                                                    \
    body;                                                                          \
    return {};                                                                     \
  }

QUILLO_FAKE_WINDOW_OP(show, w.visible = true)
QUILLO_FAKE_WINDOW_OP(hide, w.visible = false)
QUILLO_FAKE_WINDOW_OP(center, w.centered = true)
QUILLO_FAKE_WINDOW_OP(set_focus, w.focused = true)
QUILLO_FAKE_WINDOW_OP(unminimize, w.minimized = false)
#undef QUILLO_FAKE_WINDOW_OP

Status FakeShell::create_window(const app::WindowDescription& description) {
  record("create_window " + description.label);
  // A duplicate label leaves the existing window untouched and adds nothing to created_windows,
  // though the call is already logged.
  if (windows.count(description.label) != 0) return make_error("window exists");
  created_windows.push_back(description);
  windows[description.label] =
      FakeWindow{description.visible, false, description.focus, description.center};
  return {};
}

// Events go to their own list and leave no entry in calls().
void FakeShell::emit(std::string_view event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), payload);
}

// Notes the code and returns; the test process keeps running.
void FakeShell::exit(int code) {
  record("exit " + std::to_string(code));
  exit_code = code;
}

void FakeShell::spawn_blocking(std::function<void()> job) {
  record("spawn_blocking");
  std::lock_guard lock(mutex_);
  // The job keeps the gate that was current when it was spawned, so later changes to gate_closed_
  // don't affect it. Without a gate it runs at once.
  jobs_.emplace_back([this, gate = gate_closed_, job = std::move(job)] {
    if (gate) {
      // The wait gives up mutex_ while blocked, and the lock ends before job() runs, so the job
      // can call emit() or other locking methods without deadlock.
      std::unique_lock held(mutex_);
      jobs_released_.wait(held, [&] { return !*gate; });
    }
    job();
  });
}

void FakeShell::hold_jobs() {
  std::lock_guard lock(mutex_);
  // Holding twice keeps the same gate. After stop_holding_new_jobs() a new one is made, and gates_
  // remembers both.
  if (gate_closed_) return;
  gate_closed_ = std::make_shared<bool>(true);
  gates_.push_back(gate_closed_);
}

void FakeShell::stop_holding_new_jobs() {
  std::lock_guard lock(mutex_);
  // Drops just the current pointer; gates_ and the waiting jobs still share the closed gate.
  gate_closed_.reset();
}

void FakeShell::release_jobs() {
  std::lock_guard lock(mutex_);
  // The flags change under mutex_, which the waiting jobs hold when they test them, so no wake-up
  // is missed.
  for (const auto& gate : gates_) *gate = false;
  gates_.clear();
  gate_closed_.reset();
  jobs_released_.notify_all();
}

Status FakeShell::register_global_shortcut(std::string_view accelerator,
                                           std::function<void(app::ShortcutState)> handler) {
  record("register_global_shortcut " + std::string(accelerator));
  // A scripted failure is returned after the call is logged and before the handler is stored.
  if (shortcut_failure) return make_error(*shortcut_failure);
  shortcuts[std::string(accelerator)] = std::move(handler);
  return {};
}

const std::map<std::string, nlohmann::json>& FakeShell::plugin_settings() const { return settings; }

Status FakeShell::register_updater() {
  record("register_updater");
  if (updater_failure) return make_error(*updater_failure);
  ++updater_registrations;
  return {};
}

void FakeShell::manage_state(std::shared_ptr<app::AppState> state) {
  record("manage_state");
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

std::shared_ptr<app::AppState> FakeShell::state() {
  std::lock_guard lock(mutex_);
  return state_;
}

void FakeShell::wait_for_jobs() {
  std::vector<std::thread> jobs;
  {
    std::lock_guard lock(mutex_);
    // The threads are taken out under the lock and joined without it, because a running job may
    // need mutex_ to finish. A job spawned meanwhile lands in the emptied list and needs another
    // call.
    jobs.swap(jobs_);
  }
  for (std::thread& job : jobs) job.join();
}

std::vector<std::pair<std::string, nlohmann::json>> FakeShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace quillo::testing
