#include "lib/app/quick_search.h"

#include <cstdio>
#include <string>

namespace quillo::app {

namespace {

// The quick-search window as it is created at the first press: label "quick", the same page as
// the main window, title "Quillo quick search", 680 x 440, frameless, fixed size, always on top,
// not in the task bar, centred, focused and visible; keys typed before its page is ready wait
// for it.
WindowDescription quick_search_window_description() {
  WindowDescription d;
  d.label = std::string(kQuickWindowLabel);
  d.page = "index.html";
  d.title = "Quillo quick search";
  d.width = 680;
  d.height = 440;
  d.decorations = false;
  d.resizable = false;
  d.always_on_top = true;
  d.skip_taskbar = true;
  d.center = true;
  d.focus = true;
  d.visible = true;
  // It is created by the press that asks for it, and its page takes a moment to load: what the
  // user types meanwhile waits for the page's box.
  d.hold_keys_until_ready = true;
  return d;
}

}  // namespace

Status register_quick_search_shortcut(Shell& shell) {
  Status registered = shell.register_global_shortcut(
      kQuickSearchShortcut,
      [&shell](ShortcutState state) { on_quick_search_shortcut(shell, state); });
  if (!registered.ok()) {
    std::fprintf(stderr, "Quillo: quick search shortcut unavailable: %s\n",
                 registered.error_text().c_str());
  }
  // The program is fully usable without the shortcut, so setup never fails here.
  return {};
}

void on_quick_search_shortcut(Shell& shell, ShortcutState state) {
  if (state == ShortcutState::kPressed) toggle_quick_search(shell);
}

void toggle_quick_search(Shell& shell) {
  if (shell.has_window(kQuickWindowLabel)) {
    Result<bool> visible = shell.is_visible(kQuickWindowLabel);
    if (visible.ok() && *visible) {
      (void)shell.hide(kQuickWindowLabel);
      return;
    }
    (void)shell.center(kQuickWindowLabel);
    (void)shell.show(kQuickWindowLabel);
    (void)shell.set_focus(kQuickWindowLabel);
    return;
  }
  Status created = shell.create_window(quick_search_window_description());
  if (!created.ok()) {
    std::fprintf(stderr, "Quillo: could not open quick search: %s\n", created.error_text().c_str());
  }
}

void show_main_window(Shell& shell) {
  if (shell.has_window(kMainWindowLabel)) {
    (void)shell.unminimize(kMainWindowLabel);
    (void)shell.show(kMainWindowLabel);
    (void)shell.set_focus(kMainWindowLabel);
  }
  hide_quick_window(shell);
}

void hide_quick_window(Shell& shell) {
  if (shell.has_window(kQuickWindowLabel)) (void)shell.hide(kQuickWindowLabel);
}

bool ShortcutRepeatFilter::on_press(std::uint32_t time_ms) {
  // Unsigned subtraction keeps the gap right across the server clock's wrap-around.
  const bool repeat = held_ && static_cast<std::uint32_t>(time_ms - last_press_ms_) <= kRepeatGapMs;
  held_ = true;
  last_press_ms_ = time_ms;
  return !repeat;
}

bool ShortcutRepeatFilter::on_release() {
  const bool was_held = held_;
  held_ = false;
  return was_held;
}

}  // namespace quillo::app
