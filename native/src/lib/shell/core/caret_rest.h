// When the text caret may stop blinking. A GTK text entry blinks its caret for
// gtk-cursor-blink-timeout seconds after the last key or click, and then shows it steadily until
// the next one. The web view blinks a focused box's caret for as long as the box has the focus,
// and every blink has the page drawn again: a window left alone on a page with a focused box
// kept both processes busy for nothing. The shell therefore gives the whole process GTK's rule:
// once the time has passed it makes the blink period very long, and at the next key, click or
// focus it puts the period back. Display-free, so that the timing is tested without one.
#pragma once

#include <chrono>
#include <optional>

namespace quillo::shell {

class CaretRest {
 public:
  using Clock = std::chrono::steady_clock;

  CaretRest(std::chrono::milliseconds timeout, Clock::time_point now)
      : timeout_(timeout), last_act_(now) {}

  // A key, a click or a focus change at `now`. True when the caret was resting and must blink
  // again; the caller then waits `timeout()` before its next `check`.
  bool acted(Clock::time_point now) {
    last_act_ = now;
    const bool woke = resting_;
    resting_ = false;
    return woke;
  }

  // The wait set at the last `acted` or `check` has run out at `now`. Nothing when the caret is
  // to rest now; else how long until the timeout counted from the latest act, since acts that
  // came during the wait set no timer of their own.
  std::optional<std::chrono::milliseconds> check(Clock::time_point now) {
    const auto since = now - last_act_;
    if (since >= timeout_) {
      resting_ = true;
      return std::nullopt;
    }
    // Rounded up, so that the next check never comes just before the timeout and waits again.
    return std::chrono::ceil<std::chrono::milliseconds>(timeout_ - since);
  }

  bool resting() const { return resting_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::chrono::milliseconds timeout_;
  Clock::time_point last_act_;
  bool resting_ = false;
};

}  // namespace quillo::shell
