/*
 * Turns a shortcut's text into a grab through keybinder and reports its presses and releases to
 * one handler. Presses reach on_pressed with their Slot as data; releases come through one filter
 * on the root window that goes over all slots. In both paths the slot's repeat filter decides
 * whether the handler hears of the event. C code keeps the address of each Slot, so they are held
 * by unique_ptr and stay in place when the vector grows.
 */
#include "lib/shell/global_shortcut.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
// Xlib names its status type with a macro that would hide ours.
#undef Status

#include <string>

#include "lib/app/quick_search.h"
#include "lib/shell/core/accelerator.h"

namespace quillo::shell {

struct GlobalShortcuts::Slot {
  std::string accelerator;  // GTK form, e.g. "<Ctrl><Shift>space"
  KeyCode keycode = 0;
  std::function<void(app::ShortcutState)> handler;
  app::ShortcutRepeatFilter filter;
};

namespace {

using Slots = std::vector<std::unique_ptr<GlobalShortcuts::Slot>>;

// The C callbacks of the grab and of the root window's event filter.
struct ShortcutEvents {
  static void on_pressed(const char*, void* data) {
    auto* slot = static_cast<GlobalShortcuts::Slot*>(data);
    // The time is that of the key event, not of this call, so a busy main loop does not distort
    // what the filter sees.
    if (slot->filter.on_press(keybinder_get_current_event_time())) {
      slot->handler(app::ShortcutState::kPressed);
    }
  }

  static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto& slots = *static_cast<Slots*>(data);
    const XEvent* event = static_cast<XEvent*>(native);
    if (event->type == KeyRelease) {
      for (auto& slot : slots) {
        // Modifiers are not compared, so letting go of Ctrl before the key still counts as a
        // release. Shortcuts that share a key, such as Ctrl+Space and Shift+Space, are both asked.
        if (slot->keycode == event->xkey.keycode && slot->filter.on_release()) {
          slot->handler(app::ShortcutState::kReleased);
        }
      }
    }
    // The event is only observed; removing it here would keep it from GDK's own handling.
    return GDK_FILTER_CONTINUE;
  }
};

}  // namespace

GlobalShortcuts::GlobalShortcuts() = default;

GlobalShortcuts::~GlobalShortcuts() {
  // The filter exists only once a slot was added, and GDK finds it by the same function and data
  // pointer that add() gave.
  if (!slots_.empty()) {
    gdk_window_remove_filter(gdk_get_default_root_window(), &ShortcutEvents::on_root_event,
                             &slots_);
  }
}

void GlobalShortcuts::init() {
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) keybinder_init();
}

Status GlobalShortcuts::add(std::string_view accelerator,
                            std::function<void(app::ShortcutState)> handler) {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()) || !keybinder_supported()) {
    return make_error("system-wide shortcuts need an X11 session");
  }
  Result<Accelerator> accel = parse_accelerator(accelerator);
  if (!accel.ok()) return accel.error();
  const std::string& key = accel->key;
  auto slot = std::make_unique<Slot>();
  slot->accelerator = accel->gtk;
  slot->handler = std::move(handler);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // Xlib's key names are case-sensitive: "space" is known, "Space" gives NoSymbol.
  const KeySym sym = XStringToKeysym(key.c_str());
  if (sym == NoSymbol) return make_error("the shortcut key \"" + key + "\" is unknown");
  slot->keycode = XKeysymToKeycode(xdisplay, sym);
  if (!keybinder_bind_full(slot->accelerator.c_str(), &ShortcutEvents::on_pressed, slot.get(),
                           nullptr)) {
    return make_error(std::string(accelerator) + " is taken by another program");
  }
  // One filter serves every shortcut, so only the first adds it; this test must come before the
  // push_back below.
  if (slots_.empty()) {
    gdk_window_add_filter(gdk_get_default_root_window(), &ShortcutEvents::on_root_event, &slots_);
  }
  slots_.push_back(std::move(slot));
  return {};
}

}  // namespace quillo::shell
