// A window's showings and held keys, with the page's answers, its requests to hide and the
// window's focus arriving late and in every order a busy machine allows.
#include "lib/shell/core/showing_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillo::shell {
namespace {

using Gate = ShowingGate<std::string>;

// The window as the shell runs it, with a page that answers each showing it is told of, and the
// box that page holds. Keys handed on reach the box in the order they are handed on.
struct Window {
  Gate gate;
  bool visible = true;  // created shown
  std::string box;
  std::vector<std::string> handed_on;
  std::vector<std::uint64_t> told;  // the showings the page was told of, not yet answered

  void show() {
    (void)gate.shown();
    visible = true;
  }
  void hide() {
    (void)gate.hidden();
    visible = false;
  }
  void focus() {
    if (auto n = gate.focused()) told.push_back(*n);
  }
  void key(std::string k) {
    if (gate.pass(k)) type(k);
  }
  // The page's answer: it empties its box, then says so.
  void answer(std::optional<std::uint64_t> showing) {
    if (showing) box.clear();
    auto after = gate.answered(showing);
    if (after.tell) told.push_back(*after.tell);
    for (auto& k : after.keys) type(k);
  }
  // The page asked to hide its window.
  void hide_request() {
    if (gate.page_current()) hide();
  }
  void type(const std::string& k) {
    handed_on.push_back(k);
    box += k;
  }
};

TEST(ShowingGate, KeysTypedWhileThePageStartsWaitForItInOrder) {
  Window w;
  w.focus();  // the page has not started: nothing to tell it yet
  EXPECT_TRUE(w.told.empty());
  w.key("l");
  w.key("e");
  EXPECT_TRUE(w.handed_on.empty());
  EXPECT_FALSE(w.gate.page_current());
  w.answer(std::nullopt);  // the page's start answers the window's creation
  EXPECT_EQ(w.handed_on, (std::vector<std::string>{"l", "e"}));
  w.key("d");
  EXPECT_EQ(w.box, "led");
  EXPECT_TRUE(w.gate.page_current());
}

TEST(ShowingGate, APageThatStartsAfterTheWindowWasShownAgainIsToldOfTheLatestShowing) {
  Window w;
  w.hide();
  w.show();
  w.focus();
  EXPECT_TRUE(w.told.empty());  // no page to tell yet
  w.key("a");
  w.answer(std::nullopt);
  ASSERT_EQ(w.told, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(w.handed_on.empty()) << "the start does not answer a later showing";
  w.answer(1);
  EXPECT_EQ(w.box, "a");
}

TEST(ShowingGate, HidingDropsTheKeysHeldAndTheNextShowingHoldsAgain) {
  Window w;
  w.key("x");
  w.hide();
  w.show();
  w.answer(std::nullopt);
  w.focus();
  ASSERT_EQ(w.told, std::vector<std::uint64_t>{1});
  w.key("y");
  w.answer(1);
  EXPECT_EQ(w.handed_on, std::vector<std::string>{"y"});
}

TEST(ShowingGate, APageThatCanNoLongerAnswerHoldsNothingBack) {
  Window w;
  w.key("a");
  (void)w.gate.focused();
  for (auto& k : w.gate.page_gone()) w.type(k);
  w.key("b");
  EXPECT_EQ(w.box, "ab");
  w.show();
  w.key("c");
  EXPECT_EQ(w.box, "abc");
  EXPECT_TRUE(w.gate.page_current());
}

TEST(ShowingGate, AnswersToAnEarlierShowingOrToOneNeverToldOfReleaseNothing) {
  Window w;
  w.answer(std::nullopt);
  w.hide();
  w.show();  // showing 1
  w.focus();
  w.hide();
  w.show();  // showing 2, not yet focused
  w.key("k");
  w.answer(1);  // late
  w.answer(2);  // the page cannot have been told of it
  EXPECT_TRUE(w.handed_on.empty());
  EXPECT_FALSE(w.gate.page_current());
  w.focus();
  ASSERT_EQ(w.told.back(), 2u);
  w.answer(2);
  EXPECT_EQ(w.handed_on, std::vector<std::string>{"k"});
}

// Escape, then the shortcut and typing at once, on a busy machine. The page's request to hide
// (made when its window lost the focus on being hidden), the window's focus and the keys come
// in every order in which they can reach the shell; the page answers the showing at any point
// after it was told of it. Whatever the order: the window stays shown, and the box ends up
// holding exactly the keys typed after the press, in order.
TEST(ShowingGate, APressAfterEscapeShowsTheWindowAndTakesEveryKeyInAnyOrder) {
  enum Event { kStaleHide, kFocus, kKey1, kKey2, kKey3, kAnswer };
  std::vector<Event> events = {kStaleHide, kFocus, kKey1, kKey2, kKey3, kAnswer};
  const char* const kNames[] = {"stale hide", "focus", "x", "y", "z", "answer"};
  do {
    // Keys come in the order typed; the page answers only what it was told of, and its request
    // to hide, made before, reaches the shell before its answer.
    const auto at = [&](Event e) { return std::find(events.begin(), events.end(), e); };
    if (!(at(kKey1) < at(kKey2) && at(kKey2) < at(kKey3))) continue;
    if (at(kAnswer) < at(kFocus) || at(kAnswer) < at(kStaleHide)) continue;
    Window w;
    w.answer(std::nullopt);
    w.focus();
    for (const char* k : {"b", "u", "d", "g", "e", "t", "3"}) w.key(k);
    w.hide_request();  // Escape
    ASSERT_FALSE(w.visible);
    w.show();  // the press
    std::string trace;
    for (Event e : events) {
      trace += std::string(kNames[e]) + ", ";
      switch (e) {
        case kStaleHide:
          w.hide_request();
          break;
        case kFocus:
          w.focus();
          break;
        case kKey1:
          w.key("x");
          break;
        case kKey2:
          w.key("y");
          break;
        case kKey3:
          w.key("z");
          break;
        case kAnswer:
          ASSERT_FALSE(w.told.empty()) << trace;
          w.answer(w.told.back());
          break;
      }
    }
    EXPECT_TRUE(w.visible) << "events: " << trace;
    EXPECT_EQ(w.box, "xyz") << "events: " << trace;
    EXPECT_TRUE(w.gate.page_current()) << "events: " << trace;
    // What the page asks after its answer, it asks of this showing.
    w.hide_request();
    EXPECT_FALSE(w.visible) << "events: " << trace;
  } while (std::next_permutation(events.begin(), events.end()));
}

}  // namespace
}  // namespace quillo::shell
