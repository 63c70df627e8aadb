// The wall clock as code above the platform sees it: an interface, so tests can set the time.
#pragma once

#include <atomic>
#include <cstdint>

namespace quillo::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current time in whole Unix seconds (fractions dropped).
  virtual int64_t now_unix() const = 0;
};

// The system's real-time clock. The object lives for the whole process.
const Clock& system_clock();

// system_clock().now_unix().
int64_t unix_now();

// A clock that shows the time it was set to; safe to read and set from several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t now = 0) : now_(now) {}
  int64_t now_unix() const override { return now_.load(); }
  void set(int64_t now) { now_.store(now); }
  void advance(int64_t seconds) { now_.fetch_add(seconds); }

 private:
  std::atomic<int64_t> now_;
};

}  // namespace quillo::platform
