// The quick-search window's toggling and the two window commands, against a shell that records
// what was asked of it.
#include "lib/app/quick_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quillo::app {
namespace {

// Keeps windows in memory and logs the calls made on them in order, so a test can compare both the
// sequence and the state it leaves. Calls that fail are logged too; has_window() is not, so the
// expected lists don't show that question.
class FakeShell : public Shell {
 public:
  struct FakeWindow {
    bool visible = true;
    bool minimized = false;
  };

  // std::less<> lets find() and contains() take a string_view without building a string first.
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::vector<std::string> calls;  // "show quick", "create quick", ...
  std::vector<WindowDescription> created;
  // Each of these flags makes one kind of call fail for as long as it is set.
  bool visibility_fails = false;
  bool creation_fails = false;
  bool shortcut_refused = false;
  std::string registered_accelerator;
  std::function<void(ShortcutState)> shortcut_handler;

  Result<std::string> app_data_dir() override { return std::string("/tmp/quillo-test"); }
  bool has_window(std::string_view label) override { return windows.contains(label); }
  Result<bool> is_visible(std::string_view label) override {
    calls.push_back("is_visible " + std::string(label));
    if (visibility_fails) return make_error("no answer");
    auto it = windows.find(label);
    if (it == windows.end()) return make_error("no window");
    return it->second.visible;
  }
  Status show(std::string_view label) override {
    return set(label, "show", [](FakeWindow& w) { w.visible = true; });
  }
  Status hide(std::string_view label) override {
    return set(label, "hide", [](FakeWindow& w) { w.visible = false; });
  }
  Status center(std::string_view label) override {
    return set(label, "center", [](FakeWindow&) {});
  }
  Status set_focus(std::string_view label) override {
    return set(label, "focus", [](FakeWindow&) {});
  }
  Status unminimize(std::string_view label) override {
    return set(label, "unminimize", [](FakeWindow& w) { w.minimized = false; });
  }
  Status create_window(const WindowDescription& d) override {
    calls.push_back("create " + d.label);
    // A failed creation is logged but adds no window, so the next toggle finds none and can try
    // again.
    if (creation_fails) return make_error("no display");
    created.push_back(d);
    // The window starts with the visibility that was asked for; one already stored under the label
    // would be replaced.
    windows[d.label] = FakeWindow{d.visible, false};
    return {};
  }
  void emit(std::string_view, const nlohmann::json&) override {}
  void exit(int) override {}
  // The job runs before this call returns, so a test has no thread to wait for.
  void spawn_blocking(std::function<void()> job) override { job(); }
  Status register_global_shortcut(std::string_view accelerator,
                                  std::function<void(ShortcutState)> handler) override {
    // The accelerator is recorded even when it is refused, but the handler is kept only on
    // success.
    registered_accelerator = std::string(accelerator);
    if (shortcut_refused) return make_error("taken by another program");
    shortcut_handler = std::move(handler);
    return {};
  }
  const std::map<std::string, nlohmann::json>& plugin_settings() const override {
    return settings_;
  }
  Status register_updater() override { return {}; }
  void manage_state(std::shared_ptr<AppState>) override {}
  std::shared_ptr<AppState> state() override { return nullptr; }

 private:
  template <class F>
  Status set(std::string_view label, const char* what, F change) {
    // Logged before the lookup, so a call on an unknown label appears in the list too, then
    // returns an error without changing anything.
    calls.push_back(std::string(what) + " " + std::string(label));
    auto it = windows.find(label);
    if (it == windows.end()) return make_error("no window");
    change(it->second);
    return {};
  }
  std::map<std::string, nlohmann::json> settings_;
};

using ::testing::ElementsAre;

TEST(QuickSearch, FirstPressCreatesTheWindowAsDescribed) {
  FakeShell shell;
  toggle_quick_search(shell);
  ASSERT_EQ(shell.created.size(), 1u);
  const WindowDescription& d = shell.created[0];
  EXPECT_EQ(d.label, "quick");
  EXPECT_EQ(d.page, "index.html");
  EXPECT_EQ(d.title, "Quillo quick search");
  EXPECT_EQ(d.width, 680);
  EXPECT_EQ(d.height, 440);
  EXPECT_FALSE(d.decorations);
  EXPECT_FALSE(d.resizable);
  EXPECT_TRUE(d.always_on_top);
  EXPECT_TRUE(d.skip_taskbar);
  EXPECT_TRUE(d.center);
  EXPECT_TRUE(d.focus);
  EXPECT_TRUE(d.visible);
  EXPECT_TRUE(d.hold_keys_until_ready);
  EXPECT_THAT(shell.calls, ElementsAre("create quick"));
}

TEST(QuickSearch, PressesAlternateBetweenHidingAndShowingCentredAndFocused) {
  FakeShell shell;
  toggle_quick_search(shell);
  // Clearing the log leaves only the calls of the next press to compare.
  shell.calls.clear();
  toggle_quick_search(shell);
  EXPECT_THAT(shell.calls, ElementsAre("is_visible quick", "hide quick"));
  EXPECT_FALSE(shell.windows["quick"].visible);
  shell.calls.clear();
  toggle_quick_search(shell);
  // Centring is expected while the window is still hidden, so it doesn't jump on the screen.
  EXPECT_THAT(shell.calls,
              ElementsAre("is_visible quick", "center quick", "show quick", "focus quick"));
  EXPECT_TRUE(shell.windows["quick"].visible);
  EXPECT_EQ(shell.created.size(), 1u);
}

TEST(QuickSearch, UnreadableVisibilityCountsAsHidden) {
  FakeShell shell;
  // A default FakeWindow is visible, so a readable answer would lead to "hide"; the calls below
  // show that the failure was taken as hidden.
  shell.windows["quick"] = {};
  shell.visibility_fails = true;
  toggle_quick_search(shell);
  EXPECT_THAT(shell.calls,
              ElementsAre("is_visible quick", "center quick", "show quick", "focus quick"));
}

TEST(QuickSearch, ClosedWindowIsCreatedAnewAndFailedCreationIsRetried) {
  FakeShell shell;
  shell.creation_fails = true;
  // Capturing has to start before the call that prints, and GetCapturedStderr() ends it.
  testing::internal::CaptureStderr();
  toggle_quick_search(shell);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quillo: could not open quick search: no display\n");
  EXPECT_FALSE(shell.has_window("quick"));
  shell.creation_fails = false;
  toggle_quick_search(shell);
  EXPECT_TRUE(shell.has_window("quick"));
  shell.windows.erase("quick");  // the user closed it with the system's close key
  toggle_quick_search(shell);
  EXPECT_EQ(shell.created.size(), 2u);
}

TEST(QuickSearch, OnlyPressesToggle) {
  FakeShell shell;
  ASSERT_TRUE(register_quick_search_shortcut(shell).ok());
  EXPECT_EQ(shell.registered_accelerator, "ctrl+shift+space");
  ASSERT_TRUE(shell.shortcut_handler);
  // A release alone creates nothing. After it the first press creates the window visible and the
  // second hides it, while the release between them changes nothing.
  shell.shortcut_handler(ShortcutState::kReleased);
  EXPECT_FALSE(shell.has_window("quick"));
  shell.shortcut_handler(ShortcutState::kPressed);
  EXPECT_TRUE(shell.windows["quick"].visible);
  shell.shortcut_handler(ShortcutState::kReleased);
  EXPECT_TRUE(shell.windows["quick"].visible);
  shell.shortcut_handler(ShortcutState::kPressed);
  EXPECT_FALSE(shell.windows["quick"].visible);
}

TEST(QuickSearch, RefusedShortcutIsReportedAndSetupGoesOn) {
  FakeShell shell;
  shell.shortcut_refused = true;
  testing::internal::CaptureStderr();
  // The refusal goes to stderr and the status stays ok, so a caller that stops on errors carries
  // on.
  EXPECT_TRUE(register_quick_search_shortcut(shell).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quillo: quick search shortcut unavailable: taken by another program\n");
}

TEST(QuickSearch, WindowCommandsBeforeTheQuickWindowExists) {
  FakeShell shell;
  hide_quick_window(shell);
  // An empty log means that not even a failing hide was tried, since the fake would have logged
  // it.
  EXPECT_TRUE(shell.calls.empty());
  // The values mean hidden and minimized. With no quick window the calls end at the focus, and
  // none is created.
  shell.windows["main"] = {false, true};
  show_main_window(shell);
  EXPECT_THAT(shell.calls, ElementsAre("unminimize main", "show main", "focus main"));
  EXPECT_FALSE(shell.has_window("quick"));
}

TEST(QuickSearch, ShowMainWindowRestoresItAndHidesTheQuickWindow) {
  FakeShell shell;
  shell.windows["main"] = {true, true};
  shell.windows["quick"] = {true, false};
  show_main_window(shell);
  // The quick window is hidden last, once the main window is shown and focused.
  EXPECT_THAT(shell.calls, ElementsAre("unminimize main", "show main", "focus main", "hide quick"));
  EXPECT_FALSE(shell.windows["main"].minimized);
  EXPECT_FALSE(shell.windows["quick"].visible);
  shell.calls.clear();
  hide_quick_window(shell);
  EXPECT_THAT(shell.calls, ElementsAre("hide quick"));
}

TEST(ShortcutRepeatFilter, HeldKeysToggleOnceAndAMissedReleaseDoesNotLockTheShortcut) {
  struct Step {
    char kind;  // 'p' press at time, 'r' release
    std::uint32_t time;
    bool reported;
  };
  // A gap of 500 ms still counts as a repeat and one of 1900 ms as a new press, so the limit lies
  // between them. In the last case 0x10 - 0xFFFFFFF0 is 0x20, or 32 ms, in unsigned 32-bit
  // arithmetic; comparing the two times directly would take the second for the earlier. The 0 on
  // releases is a filler, as on_release() takes no time.
  const std::vector<std::vector<Step>> cases = {
      // one press, auto-repeated every 33 ms, then released
      {{'p', 1000, true}, {'p', 1500, false}, {'p', 1533, false}, {'r', 0, true}},
      // two separate presses
      {{'p', 10, true}, {'r', 0, true}, {'p', 400, true}, {'r', 0, true}},
      // a release without a press is not reported
      {{'r', 0, false}, {'p', 5, true}},
      // the release was lost: a press well after the last one is a new press
      {{'p', 100, true}, {'p', 2000, true}, {'p', 2033, false}},
      // the server clock wraps around between repeats
      {{'p', 0xFFFFFFF0u, true}, {'p', 0x10u, false}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case gets a new filter, since the filter remembers earlier presses.
    ShortcutRepeatFilter filter;
    for (std::size_t s = 0; s < cases[i].size(); ++s) {
      const Step& step = cases[i][s];
      const bool got = step.kind == 'p' ? filter.on_press(step.time) : filter.on_release();
      EXPECT_EQ(got, step.reported) << "case " << i << " step " << s;
    }
  }
}

}  // namespace
}  // namespace quillo::app
