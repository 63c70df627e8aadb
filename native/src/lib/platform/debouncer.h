// Debounced change notification: the change notifier's paths, held back until they settle.
//
// A changed path is reported once it has been quiet for the quiet time; a path that keeps
// changing is reported again each time the quiet time has passed since it was last taken up, so
// it is never held back for good. Every path that is due is handed over in one batch, on the
// debouncer's own thread, one batch at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/platform/change_notifier.h"
#include "lib/platform/result.h"

namespace quillo::platform {

using DebounceClock = std::chrono::steady_clock;

enum class DebouncedKind {
  kQuiet,       // the path has had no change for the quiet time
  kContinuing,  // the path is still changing; reported so it is not held back for good
};

struct DebouncedEvent {
  std::string path;
  DebouncedKind kind = DebouncedKind::kQuiet;

  bool operator==(const DebouncedEvent&) const = default;
};

// The bookkeeping of the debouncer, apart from any thread or notifier: time is passed in, so it
// can be driven by a fake clock. Not thread-safe.
class DebounceQueue {
 public:
  explicit DebounceQueue(DebounceClock::duration quiet) : quiet_(quiet) {}

  // Notes a change of `path` at `now`.
  void record(const std::string& path, DebounceClock::time_point now);
  // Removes and returns the paths due at `now` (in no particular order). A path due because it
  // went quiet leaves the queue; one still changing stays, its next report a quiet time away.
  std::vector<DebouncedEvent> take_due(DebounceClock::time_point now);
  // The earliest time at which some path falls due; absent when the queue is empty.
  std::optional<DebounceClock::time_point> next_due() const;
  bool empty() const { return pending_.empty(); }

 private:
  struct Pending {
    DebounceClock::time_point since;  // first change not yet reported
    DebounceClock::time_point last;   // latest change
  };
  DebounceClock::duration quiet_;
  std::unordered_map<std::string, Pending> pending_;
};

struct DebouncerOptions {
  DebounceClock::duration quiet = std::chrono::milliseconds(1500);
  // The clock the debouncer reads; the real steady clock unless a test supplies one.
  std::function<DebounceClock::time_point()> clock = [] { return DebounceClock::now(); };
  ChangeNotifierOptions notifier;
};

// One delivery: the due paths, or the text of a failure (events were lost).
using DebounceDelivery = Result<std::vector<DebouncedEvent>>;
using DebounceHandler = std::function<void(const DebounceDelivery&)>;

class Debouncer {
 public:
  // Creates the notifier and starts the debouncer's thread. Fails with the notifier's text.
  static Result<std::unique_ptr<Debouncer>> create(DebouncerOptions options,
                                                   DebounceHandler handler);
  // Stops the thread (waiting for a batch being handled to end) and drops every watch.
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Watches `root` and the folders below it (see ChangeNotifier::watch_recursive).
  Status watch(const std::string& root);

 private:
  Debouncer(DebouncerOptions options, DebounceHandler handler,
            std::unique_ptr<ChangeNotifier> notifier, int wake_fd);
  void run(std::stop_token stop);

  DebouncerOptions options_;
  DebounceHandler handler_;
  std::mutex mutex_;  // guards notifier_ between watch() and the thread
  std::unique_ptr<ChangeNotifier> notifier_;
  int wake_fd_;  // eventfd that tells the thread to stop
  DebounceQueue queue_;
  std::jthread thread_;
};

}  // namespace quillo::platform
