#include "lib/platform/debouncer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "lib/platform/dir_walker.h"
#include "lib/platform/os_error.h"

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

Result<std::unique_ptr<Debouncer>> Debouncer::create(DebouncerOptions options,
                                                     DebounceHandler handler) {
  auto notifier = ChangeNotifier::create(options.notifier);
  if (!notifier) return notifier.error();
  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return make_error("cannot start the debouncer: " + os_error_text(errno));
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
      thread_([this](std::stop_token stop) { run(stop); }) {}

Debouncer::~Debouncer() {
  thread_.request_stop();
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  thread_.join();
  ::close(wake_fd_);
}

Status Debouncer::watch(const std::string& root) {
  std::lock_guard lock(mutex_);
  return notifier_->watch_recursive(root);
}

void Debouncer::run(std::stop_token stop) {
  const int notify_fd = notifier_->fd();  // fixed for the notifier's life; no lock needed
  while (!stop.stop_requested()) {
    int timeout_ms = -1;
    if (auto due = queue_.next_due()) {
      const auto wait = *due - options_.clock();
      // Rounded up so the thread never wakes just before a path is due and spins.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
      timeout_ms = ms < 0 ? 0 : static_cast<int>(std::min<int64_t>(ms, 60'000));
    }
    struct pollfd fds[2] = {{notify_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout_ms);
    if (stop.stop_requested()) break;
    if (ready < 0 && errno != EINTR) break;

    if (ready > 0 && (fds[0].revents & POLLIN)) {
      ChangeBatch batch;
      {
        std::lock_guard lock(mutex_);
        batch = notifier_->read_pending();
      }
      const auto now = options_.clock();
      for (const auto& path : batch.paths) queue_.record(path, now);
      if (batch.overflowed) {
        handler_(DebounceDelivery(make_error("the change notifier lost events (queue overflow)")));
      }
    }
    auto due = queue_.take_due(options_.clock());
    if (!due.empty()) handler_(DebounceDelivery(std::move(due)));
  }
}

}  // namespace quillo::platform
