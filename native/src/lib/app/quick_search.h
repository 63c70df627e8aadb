// The quick-search window and its system-wide shortcut, written against the Shell interface so
// that the logic runs (and is tested) without a display.
//
// Every function here runs on the main thread. Window operations that fail are ignored, as the
// quick-search window is a convenience: the program works the same without it.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/app/shell.h"
#include "lib/platform/result.h"

namespace quillo::app {

// The shortcut as handed to Shell::register_global_shortcut: Control+Shift+Space.
inline constexpr std::string_view kQuickSearchShortcut = "ctrl+shift+space";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kQuickWindowLabel = "quick";

// Registers kQuickSearchShortcut with on_quick_search_shortcut as its handler. A refusal is
// written to standard error as "Quillo: quick search shortcut unavailable: <reason>" and the
// program goes on without the shortcut. Always succeeds.
Status register_quick_search_shortcut(Shell& shell);

// The shortcut's handler: a press toggles the quick-search window, a release does nothing.
void on_quick_search_shortcut(Shell& shell, ShortcutState state);

// Hides the quick-search window when it is visible; otherwise centres, shows and focuses it
// (a visibility that cannot be read counts as hidden). Creates it on first use; a failed
// creation is written to standard error as "Quillo: could not open quick search: <reason>" and
// the next call tries again.
void toggle_quick_search(Shell& shell);

// Unminimises, shows and focuses the main window, then hides the quick-search window. Either
// window may be missing; nothing is created.
void show_main_window(Shell& shell);

// Hides the quick-search window when it exists; does nothing otherwise.
void hide_quick_window(Shell& shell);

// Turns the raw key presses of a grabbed shortcut into one press and one release per physical
// press. A key held down repeats its press events (the display server's auto-repeat); those must
// not toggle the window again and again. A release that never arrived (the grab was broken
// while the keys were down) must not disable the shortcut either, so a press that comes more
// than kRepeatGap after the previous press event counts as a new press.
class ShortcutRepeatFilter {
 public:
  static constexpr std::uint32_t kRepeatGapMs = 1000;

  // A press event at the given display-server time (milliseconds). True when it starts a new
  // press, false when it is an auto-repeat of the press already held.
  bool on_press(std::uint32_t time_ms);

  // A release event. True when it ends a press that on_press reported, false when none is held.
  bool on_release();

 private:
  bool held_ = false;
  std::uint32_t last_press_ms_ = 0;
};

}  // namespace quillo::app
