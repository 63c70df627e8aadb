// Debounced change notification: the change notifier's paths, held back until they settle.
//
// A changed path is reported once it has been quiet for the quiet time; a path that keeps
// changing is reported again each time the quiet time has passed since it was last taken up, so
// it is never held back for good. Every path that is due is handed over in one batch, on the
// debouncer's delivery thread, one batch at a time. A second thread only reads the notifier, so
// the kernel's queue is drained while a batch is being handled: reading never waits on the
// handler. The paths waiting are bounded in number; past the bound, and when the system lost
// events, the handler is told that events were lost instead, and the paths waiting then are
// dropped: the handler of lost events must read every watched folder again.
#pragma once

#include <chrono>
#include <condition_variable>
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
  size_t size() const { return pending_.size(); }
  // Removes and returns every waiting path, due or not.
  std::vector<std::string> take_all();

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
  // Paths held at once. A change past it is not kept: the handler is told that events were
  // lost, and whoever handles that reads the folders again.
  size_t max_waiting = 500'000;
  // How often folders that could not be watched, and roots that vanished, are looked at again
  // (ChangeNotifier::retry_gaps); what that finds is handled as changes.
  DebounceClock::duration retry_interval = std::chrono::seconds(30);
  // Told, on either thread, whenever work starts waiting (true) and when nothing waits and no
  // batch is being handled any more (false). Called with the debouncer's queue locked: it must
  // not call back into the debouncer.
  std::function<void(bool busy)> on_busy;
  // Told what the notifier cannot watch live, whenever that changes (also at the first watch).
  // Called on the reading thread, or in watch().
  std::function<void(const WatchGaps& gaps)> on_gaps;
  // While it answers true the reading thread reads nothing, as a stopped process would; lets
  // tests overflow the system's queue. Empty: always reading.
  std::function<bool()> hold_reading;
  // While it answers true, paths handed back through deliver_again() wait (it is asked about
  // every 100 ms); once it answers false they are kept as if they had just changed.
  std::function<bool()> hold_again;
};

// What a stopped debouncer still had to hand over.
struct WaitingChanges {
  std::vector<std::string> paths;
  bool lost = false;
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

  // Stops both threads (waiting for a batch being handled to end) and returns what was still
  // waiting. Afterwards the debouncer delivers nothing more.
  WaitingChanges stop();
  // Takes over changes another debouncer had waiting, as if they had just been read.
  void adopt(const WaitingChanges& changes);
  // Hands paths back to be delivered again, once DebouncerOptions::hold_again answers false
  // (at once when there is none). Called from the handler, on the delivery thread.
  void deliver_again(const std::vector<std::string>& paths);

 private:
  Debouncer(DebouncerOptions options, DebounceHandler handler,
            std::unique_ptr<ChangeNotifier> notifier, int wake_fd);
  void read_loop(std::stop_token stop);
  void deliver_loop(std::stop_token stop);
  // With queue_mutex_ held: keeps `paths` (or marks events lost past the bound), wakes the
  // delivery thread and reports being busy.
  void keep(const std::vector<std::string>& paths, bool lost);
  void report_busy();
  void report_gaps();

  DebouncerOptions options_;
  DebounceHandler handler_;
  std::mutex mutex_;  // guards notifier_ between watch() and the reading thread
  std::unique_ptr<ChangeNotifier> notifier_;
  int wake_fd_;                             // eventfd that tells the reading thread to stop
  std::optional<WatchGaps> gaps_reported_;  // under mutex_

  std::mutex queue_mutex_;  // guards what follows
  std::condition_variable queue_changed_;
  DebounceQueue queue_;
  std::vector<std::string> again_;  // handed back, waiting for hold_again to answer false
  bool lost_ = false;               // events were lost and the handler has not been told yet
  bool handling_ = false;           // a batch is being handled
  bool busy_reported_ = false;
  bool stopped_ = false;

  std::jthread reader_;
  std::jthread deliverer_;
};

}  // namespace quillo::platform
