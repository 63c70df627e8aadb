// System-wide shortcuts under X11: a key combination grabbed on the root window, whose handler
// hears both the press and the release.
//
// The press comes from the grab; the release is read from the root window's own events, which
// the grab does not deliver. A key held down repeats presses without releases, so each shortcut
// filters its presses (app::ShortcutRepeatFilter). Registration fails, with a text for the
// setup step, outside an X11 session, for a text that is no shortcut, or when another program
// holds the combination.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/app/shell.h"
#include "lib/platform/result.h"

namespace quillo::shell {

class GlobalShortcuts {
 public:
  GlobalShortcuts();
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Prepares the grabs; a no-op outside an X11 session. Call once, after GTK is initialised.
  static void init();

  // Grabs `accelerator` (as parse_accelerator reads it, core/accelerator.h). `handler` runs on
  // the main thread.
  Status add(std::string_view accelerator, std::function<void(app::ShortcutState)> handler);

  struct Slot;  // one grab and its handler

 private:
  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace quillo::shell
