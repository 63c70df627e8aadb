// Whether a window's page has caught up with the window's latest showing, and the keys that
// wait until it has. Display-free, so that every order in which the events may come is tested.
//
// The shell shows, hides and focuses a window at once, but its page learns of each change later,
// through another process, by as much as the machine is busy. So every showing has a number.
// Once the window has the focus in a showing and its page has started, the page is told that
// number (`focused`, `answered`); it empties its box, takes the focus into it and answers with
// the number. Until the answer for the latest showing comes:
//   - the keys typed wait, and are handed on in the order they came (presses and releases)
//     once it comes, so they land in the emptied box and none is lost to a page not yet there;
//   - the page's requests to hide its window are void (`page_current` is false): the page made
//     them before it learnt of this showing, for instance when the window lost the focus on being
//     hidden the time before.
// Showing 0 is the window's creation: the page starts in it with an empty box, so its start is
// the answer. A page that starts later is told the latest showing again, as it may have missed
// it. Once the page can no longer answer (its load failed, its process ended) nothing waits.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quillo::shell {

template <class Key>
class ShowingGate {
 public:
  // What the page's answer leads to: keys to hand on now, in order, and a showing to tell the
  // page of (when it started after the window took the focus).
  struct AfterAnswer {
    std::vector<Key> keys;
    std::optional<std::uint64_t> tell;
  };

  // The shell showed the window: a new showing starts. Keys still held were typed for an
  // earlier one and are returned to be dropped.
  std::vector<Key> shown() {
    ++showing_;
    current_ = gone_;
    focused_ = false;
    told_ = false;
    return std::exchange(held_, {});
  }

  // The shell hid the window: the held keys are returned to be dropped; they were not meant
  // for the window's next showing.
  std::vector<Key> hidden() { return std::exchange(held_, {}); }

  // The window took the focus. The showing to tell the page of, the first time in a showing
  // that the page has not answered, once the page has started.
  std::optional<std::uint64_t> focused() {
    if (current_ || focused_) return std::nullopt;
    focused_ = true;
    if (!started_) return std::nullopt;
    told_ = true;
    return showing_;
  }

  // True when `key` is to be handed on now; otherwise it is kept until the page answers.
  bool pass(Key& key) {
    if (current_) return true;
    held_.push_back(std::move(key));
    return false;
  }

  // The page answered a showing's number, or (no number) it started.
  AfterAnswer answered(std::optional<std::uint64_t> showing) {
    AfterAnswer after;
    if (current_) return after;
    if (!showing) {
      started_ = true;
      if (showing_ == 0) {
        current_ = true;
        after.keys = std::exchange(held_, {});
      } else if (focused_) {
        told_ = true;
        after.tell = showing_;
      }
      return after;
    }
    // An answer to an earlier showing, come late, or to one never told of, says nothing.
    if (*showing != showing_ || !told_) return after;
    current_ = true;
    after.keys = std::exchange(held_, {});
    return after;
  }

  // The page will answer no more: every held key goes on, and so does every later one.
  std::vector<Key> page_gone() {
    gone_ = true;
    current_ = true;
    return std::exchange(held_, {});
  }

  // Whether the page has answered the latest showing: what it asks now, it asks of this one.
  bool page_current() const { return current_; }

  std::uint64_t showing() const { return showing_; }

 private:
  std::uint64_t showing_ = 0;
  bool current_ = false;  // the page has answered showing_
  bool started_ = false;  // the page's start has been heard
  bool focused_ = false;  // the window has had the focus in showing_
  bool told_ = false;     // the page has been told of showing_
  bool gone_ = false;     // the page will answer no more
  std::vector<Key> held_;
};

}  // namespace quillo::shell
