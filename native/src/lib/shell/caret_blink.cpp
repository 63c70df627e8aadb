#include "lib/shell/caret_blink.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>

#include "lib/shell/core/caret_rest.h"

namespace quillo::shell {

namespace {

struct CaretBlink {
  GtkSettings* settings = nullptr;
  CaretRest rest;
  gint blink_time = 1200;  // the user's own blink period, in milliseconds
  bool wanted = true;      // the user's own choice: blink
  bool ours = false;       // the settings are being changed by this code, not by the desktop
};

CaretBlink* g_blink = nullptr;  // main thread only; lives until the process ends

// A resting caret blinks once in GLib's longest period (weeks) rather than not at all: the web
// view draws a caret whose blink is off anew at every frame, which costs more than blinking.
void set_resting(bool resting) {
  g_blink->ours = true;
  g_object_set(g_blink->settings, "gtk-cursor-blink-time", resting ? G_MAXINT : g_blink->blink_time,
               nullptr);
  g_blink->ours = false;
}

// The web view stops a caret at whatever phase its blink is in when the period grows, which may
// be the hidden one. Taking the focus out of the box and back within one script starts the caret
// again shown, with the long period, and draws nothing in between; a text box focused by a
// script keeps its selection. Nothing else on the page moves: the window keeps the focus.
constexpr const char* kShowRestingCaret =
    "(() => { const e = document.activeElement;"
    " if (!(e instanceof HTMLInputElement || e instanceof HTMLTextAreaElement)) return;"
    " if (e.selectionStart === null || e.selectionStart !== e.selectionEnd) return;"
    " e.blur(); e.focus({ preventScroll: true }); })()";

void show_resting_caret() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (!GTK_IS_BIN(item->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (child == nullptr || !WEBKIT_IS_WEB_VIEW(child)) continue;
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(child), kShowRestingCaret, -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  g_list_free(windows);
}

void wait_for(std::chrono::milliseconds wait);

gboolean on_timeout(gpointer) {
  if (g_blink->wanted) {
    if (auto again = g_blink->rest.check(CaretRest::Clock::now())) {
      wait_for(*again);
    } else {
      set_resting(true);
      show_resting_caret();
    }
  }
  return G_SOURCE_REMOVE;
}

void wait_for(std::chrono::milliseconds wait) {
  g_timeout_add(static_cast<guint>(wait.count()), &on_timeout, nullptr);
}

void act() {
  if (!g_blink->wanted) return;
  if (g_blink->rest.acted(CaretRest::Clock::now())) {
    set_resting(false);
    wait_for(g_blink->rest.timeout());
  }
}

// Runs before the widget's own handlers, for every window; it only notes the time.
gboolean on_input(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  act();
  return TRUE;  // stays hooked
}

// The desktop changed the blink settings while the program runs: its choice holds, and a rest
// starts again from now.
void on_setting_changed(GObject*, GParamSpec*, gpointer) {
  if (g_blink->ours) return;
  gboolean blink = TRUE;
  gint time = 0;
  g_object_get(g_blink->settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-time", &time,
               nullptr);
  const bool was_wanted = g_blink->wanted;
  g_blink->wanted = blink != FALSE;
  if (time != G_MAXINT) g_blink->blink_time = time;
  const bool was_resting = g_blink->rest.acted(CaretRest::Clock::now());
  if (was_resting && time == G_MAXINT) set_resting(false);  // the desktop left the rest's period
  if (g_blink->wanted && (was_resting || !was_wanted)) wait_for(g_blink->rest.timeout());
}

void hook(const char* signal) {
  const guint id = g_signal_lookup(signal, GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(id, 0, &on_input, nullptr, nullptr);
}

}  // namespace

void rest_caret_when_idle() {
  if (g_blink != nullptr) return;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gboolean blink = TRUE;
  gint timeout_seconds = 10;
  gint blink_time = 1200;
  g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout_seconds,
               "gtk-cursor-blink-time", &blink_time, nullptr);
  if (!blink || timeout_seconds <= 0 || timeout_seconds == G_MAXINT) return;
  g_blink = new CaretBlink{
      settings, CaretRest(std::chrono::seconds(timeout_seconds), CaretRest::Clock::now()),
      blink_time};
  g_signal_connect(settings, "notify::gtk-cursor-blink", G_CALLBACK(&on_setting_changed), nullptr);
  g_signal_connect(settings, "notify::gtk-cursor-blink-time", G_CALLBACK(&on_setting_changed),
                   nullptr);
  g_type_class_ref(GTK_TYPE_WIDGET);  // the signals exist once the class does
  hook("key-press-event");
  hook("button-press-event");
  hook("focus-in-event");
  wait_for(g_blink->rest.timeout());
}

}  // namespace quillo::shell
