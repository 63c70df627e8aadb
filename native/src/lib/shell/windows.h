// The shell's windows: each a GTK window holding one web view, found by its label.
//
// A window shows pages of the application's own origin only: the bridge script is injected into
// them alone, and a navigation anywhere else is refused, so the page stays; a window whose top
// frame commits to anything else all the same is sent back to its own page. Every window has a
// content manager of its own, so the bridge knows a message's window from the manager it arrived
// on, never from anything the page says. A window created with hold_keys_until_ready keeps the
// keys typed in each showing until its page has caught up with that showing, and hands them on,
// in order, when it has (core/showing_gate.h). Operations on a label with no window fail with
// "there is no window labelled "<label>"". Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app/config.h"
#include "lib/platform/result.h"
#include "lib/shell/core/showing_gate.h"
#include "lib/shell/gtk_shell.h"

namespace quillo::shell {

class WindowSet;

struct GdkEventFree {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};
using HeldKey = std::unique_ptr<GdkEvent, GdkEventFree>;

struct ShellWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* manager = nullptr;
  WindowSet* owner = nullptr;
  bool center_when_shown = false;  // GTK forgets a move asked of a hidden window
  std::string token;               // the bridge's secret in this window (see page_message.h)
  std::string page_uri;            // the window's own page, where it is sent back to
  // For a window created with WindowDescription::hold_keys_until_ready: its showings, and the
  // keys (presses and releases) held until its page has caught up with the latest one.
  std::unique_ptr<ShowingGate<HeldKey>> showings;
};

// The web context every window's view shares: its data under `data_dir`/webview and its cache
// under the user's cache folder (both per `identifier`), or kept in memory only when there is
// no data folder; the application's scheme served from `assets`, which must outlive it.
WebKitWebContext* make_web_context(const std::string& identifier,
                                   const Result<std::string>& data_dir,
                                   const app::AssetTable& assets);

class WindowSet {
 public:
  struct Hooks {
    // A page sent a message through the window's bridge.
    std::function<void(ShellWindow&, JSCValue* message, WebKitScriptMessageReply* reply)> message;
    // The window was asked to close, or is gone (its entry removed first).
    std::function<void(std::string_view label, WindowEvent event)> event;
  };

  WindowSet(WebKitWebContext* context, Hooks hooks);

  ShellWindow* find(std::string_view label);
  // Creates the window and starts loading its page. Fails when the label is taken or the
  // window's bridge cannot be set up.
  Status open(const app::WindowConfig& config);

  Result<bool> is_visible(std::string_view label);
  // Showing a window that holds its keys starts a new showing of it (core/showing_gate.h).
  Status show(std::string_view label);
  // Hiding drops the keys held for the window: they were not meant for its next showing.
  Status hide(std::string_view label);
  // Centres the window on its monitor's work area; a hidden window is centred when next shown.
  Status center(std::string_view label);
  Status set_focus(std::string_view label);
  Status unminimize(std::string_view label);

  // The page said it is ready: with the number of the showing it has caught up with, or
  // without one when it has just started. Hands on the keys that waited for it, in order, as if
  // they came now, or tells the page of the latest showing. Nothing for a window that holds no
  // keys.
  static void page_ready(ShellWindow& window, std::optional<std::uint64_t> showing);

  // False while the window's page has not caught up with the window's latest showing: a request
  // to hide the window that comes from the page then was made for an earlier showing.
  static bool page_current(const ShellWindow& window);

  // Runs `script` in the page of every window; its result and failures are dropped.
  void run_script_everywhere(const std::string& script);

 private:
  static Error no_window(std::string_view label);
  Status move_to_center(ShellWindow& window);
  void hold_keys(ShellWindow& window);
  static void hand_on(std::vector<HeldKey> keys);
  static void tell_showing(ShellWindow& window, std::uint64_t showing);
  static void page_gone(ShellWindow& window);

  static gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data);
  static gboolean on_key_event(GtkWidget*, GdkEventKey* event, gpointer data);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data);
  static void on_view_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);

  WebKitWebContext* context_;
  Hooks hooks_;
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
};

}  // namespace quillo::shell
