#include "lib/platform/debouncer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "lib/platform/dir_walker.h"
#include "lib/platform/os_error.h"
#include "lib/platform/system_calls.h"

namespace quillo::platform {

void DebounceQueue::record(const std::string& path, DebounceClock::time_point now) {
  auto [it, inserted] = pending_.try_emplace(path, Pending{now, now});
  if (!inserted) it->second.last = now;
}

std::vector<DebouncedEvent> DebounceQueue::take_due(DebounceClock::time_point now) {
  std::vector<DebouncedEvent> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    Pending& p = it->second;
    if (now - p.last >= quiet_) {
      due.push_back(DebouncedEvent{it->first, DebouncedKind::kQuiet});
      it = pending_.erase(it);
      continue;
    }
    if (now - p.since >= quiet_) {
      due.push_back(DebouncedEvent{it->first, DebouncedKind::kContinuing});
      p.since = now;
    }
    ++it;
  }
  return due;
}

std::optional<DebounceClock::time_point> DebounceQueue::next_due() const {
  std::optional<DebounceClock::time_point> earliest;
  for (const auto& [path, p] : pending_) {
    const auto at = std::min(p.since, p.last) + quiet_;
    if (!earliest || at < *earliest) earliest = at;
  }
  return earliest;
}

std::vector<std::string> DebounceQueue::take_all() {
  std::vector<std::string> paths;
  paths.reserve(pending_.size());
  for (auto& [path, p] : pending_) paths.push_back(path);
  pending_.clear();
  return paths;
}

Result<std::unique_ptr<Debouncer>> Debouncer::create(DebouncerOptions options,
                                                     DebounceHandler handler) {
  auto notifier = ChangeNotifier::create(options.notifier);
  if (!notifier) return notifier.error();
  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return os_error(errno, "cannot start the debouncer: ");
  return std::unique_ptr<Debouncer>(
      new Debouncer(std::move(options), std::move(handler), std::move(notifier.value()), wake_fd));
}

Debouncer::Debouncer(DebouncerOptions options, DebounceHandler handler,
                     std::unique_ptr<ChangeNotifier> notifier, int wake_fd)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      notifier_(std::move(notifier)),
      wake_fd_(wake_fd),
      queue_(options_.quiet),
      reader_([this](std::stop_token stop) { read_loop(stop); }),
      deliverer_([this](std::stop_token stop) { deliver_loop(stop); }) {}

Debouncer::~Debouncer() {
  (void)stop();
  sys.close(wake_fd_);
}

WaitingChanges Debouncer::stop() {
  reader_.request_stop();
  deliverer_.request_stop();
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = sys.write(wake_fd_, &one, sizeof one);
  {
    std::lock_guard lock(queue_mutex_);
    queue_changed_.notify_all();
  }
  if (reader_.joinable()) reader_.join();
  if (deliverer_.joinable()) deliverer_.join();
  // What the system has queued but nobody has read yet is waiting too.
  ChangeBatch unread;
  {
    std::lock_guard lock(mutex_);
    unread = notifier_->read_pending();
  }
  std::lock_guard lock(queue_mutex_);
  WaitingChanges left;
  if (stopped_) return left;
  stopped_ = true;
  left.paths = queue_.take_all();
  left.paths.insert(left.paths.end(), again_.begin(), again_.end());
  again_.clear();
  left.paths.insert(left.paths.end(), unread.paths.begin(), unread.paths.end());
  left.lost = lost_ || unread.overflowed;
  lost_ = false;
  if (busy_reported_ && options_.on_busy) options_.on_busy(false);
  busy_reported_ = false;
  return left;
}

void Debouncer::adopt(const WaitingChanges& changes) {
  std::lock_guard lock(queue_mutex_);
  if (stopped_) return;
  keep(changes.paths, changes.lost);
}

void Debouncer::deliver_again(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::lock_guard lock(queue_mutex_);
  if (stopped_) return;
  again_.insert(again_.end(), paths.begin(), paths.end());
  report_busy();
  queue_changed_.notify_all();
}

Status Debouncer::watch(const std::string& root) {
  std::lock_guard lock(mutex_);
  Status s = notifier_->watch_recursive(root);
  report_gaps();
  return s;
}

void Debouncer::report_gaps() {
  if (!options_.on_gaps) return;
  WatchGaps gaps = notifier_->gaps();
  if (gaps_reported_ && *gaps_reported_ == gaps) return;
  options_.on_gaps(gaps);
  gaps_reported_ = std::move(gaps);
}

void Debouncer::report_busy() {
  const bool busy = handling_ || lost_ || !queue_.empty() || !again_.empty();
  if (busy == busy_reported_) return;
  busy_reported_ = busy;
  if (options_.on_busy) options_.on_busy(busy);
}

void Debouncer::keep(const std::vector<std::string>& paths, bool lost) {
  const auto now = options_.clock();
  // A change kept now falls due no earlier than any change already waiting, so the delivery
  // thread, which sleeps until the earliest, needs waking only for the first one or for lost
  // events: woken for every read of a burst, it would look through all that waits each time.
  const bool wake = queue_.empty() || lost;
  for (const auto& path : paths) {
    // Past the bound a change is not kept; the folders are read again as for lost events.
    if (queue_.size() >= options_.max_waiting) {
      lost = true;
      break;
    }
    queue_.record(path, now);
  }
  const bool newly_lost = lost && !lost_;
  lost_ = lost_ || lost;
  report_busy();
  if (wake || newly_lost) queue_changed_.notify_all();
}

void Debouncer::read_loop(std::stop_token stop) {
  const int notify_fd = notifier_->fd();  // fixed for the notifier's life; no lock needed
  auto retry_at = DebounceClock::now() + options_.retry_interval;
  while (!stop.stop_requested()) {
    const auto wait = retry_at - DebounceClock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    int timeout_ms = ms < 0 ? 0 : static_cast<int>(std::min<int64_t>(ms, 60'000));
    const bool held = options_.hold_reading && options_.hold_reading();
    if (held) timeout_ms = std::min(timeout_ms, 10);
    const short notify_events = held ? 0 : POLLIN;
    struct pollfd fds[2] = {{notify_fd, notify_events, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout_ms);
    if (stop.stop_requested()) break;
    if (ready < 0 && errno != EINTR) break;

    ChangeBatch batch;
    if (!held && ready > 0 && (fds[0].revents & POLLIN)) {
      std::lock_guard lock(mutex_);
      batch = notifier_->read_pending();
      report_gaps();
    }
    if (DebounceClock::now() >= retry_at) {
      retry_at = DebounceClock::now() + options_.retry_interval;
      std::lock_guard lock(mutex_);
      std::vector<std::string> again = notifier_->retry_gaps();
      batch.paths.insert(batch.paths.end(), again.begin(), again.end());
      report_gaps();
    }
    if (batch.paths.empty() && !batch.overflowed) continue;
    std::lock_guard lock(queue_mutex_);
    keep(batch.paths, batch.overflowed);
  }
}

void Debouncer::deliver_loop(std::stop_token stop) {
  std::unique_lock lock(queue_mutex_);
  while (!stop.stop_requested()) {
    if (lost_) {
      // Whoever is told of lost events reads every folder again, after this moment: what
      // waits now is seen by that reading, and handled one by one it would only be written
      // twice, or race with it.
      (void)queue_.take_all();
      again_.clear();
      lost_ = false;
      handling_ = true;
      lock.unlock();
      handler_(DebounceDelivery(make_error("the change notifier lost events")));
      lock.lock();
      handling_ = false;
      report_busy();
      continue;
    }
    if (!again_.empty() && !(options_.hold_again && options_.hold_again())) {
      std::vector<std::string> again = std::move(again_);
      again_.clear();
      keep(again, false);
    }
    auto due = queue_.take_due(options_.clock());
    if (!due.empty()) {
      handling_ = true;
      lock.unlock();
      handler_(DebounceDelivery(std::move(due)));
      lock.lock();
      handling_ = false;
      report_busy();
      continue;
    }
    report_busy();
    // Paths handed back wait on a condition nobody signals: look at it again now and then.
    constexpr auto kAgainPoll = std::chrono::milliseconds(100);
    if (auto next = queue_.next_due()) {
      // The wait is measured on the debouncer's clock, which a test may hold still; rounded up
      // so the thread never wakes just before a path is due and spins.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - options_.clock());
      if (!again_.empty()) wait = std::min(wait, kAgainPoll);
      queue_changed_.wait_for(lock, std::max(wait, std::chrono::milliseconds(1)));
    } else if (!again_.empty()) {
      queue_changed_.wait_for(lock, kAgainPoll);
    } else {
      queue_changed_.wait(lock);
    }
  }
}

}  // namespace quillo::platform
