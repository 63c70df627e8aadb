#include "lib/shell/windows.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "lib/app/page_message.h"
#include "lib/platform/data_folder.h"
#include "lib/shell/asset_scheme.h"
#include "lib/shell/core/page_bridge.h"

namespace quillo::shell {

namespace {
constexpr double kFootprintPollSeconds = 120;
}  // namespace

WebKitWebContext* make_web_context(const std::string& identifier,
                                   const Result<std::string>& data_dir,
                                   const app::AssetTable& assets) {
  WebKitWebsiteDataManager* data = nullptr;
  if (data_dir.ok()) {
    const char* xdg_cache = std::getenv("XDG_CACHE_HOME");
    std::string cache = xdg_cache != nullptr && xdg_cache[0] == '/'
                            ? std::string(xdg_cache)
                            : std::string(g_get_home_dir()) + "/.cache";
    cache += "/" + identifier;
    const std::string base = *data_dir + "/" + platform::kWebViewFolderName;
    // The web view stores the page's recent queries and saved searches; its folders must be
    // private before it makes any of them with its own modes.
    (void)platform::create_private_folder(*data_dir);
    (void)platform::create_private_folder(base);
    (void)platform::create_private_folder(cache);
    cache += "/" + std::string(platform::kWebViewFolderName);
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  // Each web and network process measures its own memory footprint on a timer, by reading
  // all of /proc/self/smaps (tens of thousands of lines for a web process): at WebKit's 30 s
  // that was most of what an idle window cost. The footprint grows only when someone searches
  // or turns pages, and memory shortage on the system is still watched every few seconds by
  // this process, which tells the others at once; only the processes' own check waits longer.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kFootprintPollSeconds);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);  // network processes
  WebKitWebContext* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context, assets);
  return context;
}

WindowSet::WindowSet(WebKitWebContext* context, Hooks hooks)
    : context_(context), hooks_(std::move(hooks)) {}

Error WindowSet::no_window(std::string_view label) {
  return make_error("there is no window labelled \"" + std::string(label) + "\"");
}

ShellWindow* WindowSet::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<bool> WindowSet::is_visible(std::string_view label) {
  ShellWindow* w = find(label);
  if (w == nullptr) return no_window(label);
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)));
}

Status WindowSet::show(std::string_view label) {
  ShellWindow* w = find(label);
  if (w == nullptr) return no_window(label);
  // Keys still held were typed for the showing before; they are dropped with the returned list.
  if (w->showings) (void)w->showings->shown();
  gtk_widget_show(GTK_WIDGET(w->window));
  if (std::exchange(w->center_when_shown, false)) return move_to_center(*w);
  return {};
}

Status WindowSet::hide(std::string_view label) {
  ShellWindow* w = find(label);
  if (w == nullptr) return no_window(label);
  gtk_widget_hide(GTK_WIDGET(w->window));
  if (w->showings) (void)w->showings->hidden();
  return {};
}

Status WindowSet::center(std::string_view label) {
  ShellWindow* w = find(label);
  if (w == nullptr) return no_window(label);
  if (!gtk_widget_get_visible(GTK_WIDGET(w->window))) {
    w->center_when_shown = true;
    return {};
  }
  return move_to_center(*w);
}

Status WindowSet::move_to_center(ShellWindow& window) {
  ShellWindow* w = &window;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w->window));
  GdkMonitor* monitor = gdk_window != nullptr
                            ? gdk_display_get_monitor_at_window(display, gdk_window)
                            : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return make_error("no monitor to centre the window on");
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(w->window, &width, &height);
  gtk_window_move(w->window, area.x + (area.width - width) / 2,
                  area.y + (area.height - height) / 2);
  return {};
}

Status WindowSet::set_focus(std::string_view label) {
  ShellWindow* w = find(label);
  if (w == nullptr) return no_window(label);
  gtk_window_present(w->window);
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return {};
}

Status WindowSet::unminimize(std::string_view label) {
  ShellWindow* w = find(label);
  if (w == nullptr) return no_window(label);
  gtk_window_deiconify(w->window);
  return {};
}

void WindowSet::run_script_everywhere(const std::string& script) {
  for (auto& [label, w] : windows_) {
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

Status WindowSet::open(const app::WindowConfig& c) {
  if (find(c.label) != nullptr) {
    return make_error("a window labelled \"" + c.label + "\" already exists");
  }
  auto w = std::make_unique<ShellWindow>();
  w->label = c.label;
  w->owner = this;

  Result<std::string> token = app::make_bridge_token();
  if (!token.ok()) return with_context("the page bridge has no secret: ", token.error());
  w->token = std::move(token).value();
  w->manager = webkit_user_content_manager_new();
  const std::string script = bridge_script_for(c.label, w->token);
  const gchar* allow[] = {"quillo://app/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(w->manager, user_script);
  webkit_user_script_unref(user_script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(w->manager, "quillo",
                                                                              nullptr)) {
    g_object_unref(w->manager);
    return make_error("the page bridge could not be registered");
  }
  g_signal_connect(w->manager, "script-message-with-reply-received",
                   G_CALLBACK(&WindowSet::on_page_message), w.get());

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", w->manager, nullptr));
  g_object_unref(w->manager);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (std::getenv("QUILLO_WEBVIEW_CONSOLE") != nullptr) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&WindowSet::on_decide_policy), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&WindowSet::on_load_changed), w.get());

  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, c.title.c_str());
  gtk_window_set_default_size(w->window, c.width, c.height);
  if (!c.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->window), c.width, c.height);
  gtk_window_set_resizable(w->window, c.resizable);
  if (c.min_width > 0 || c.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = c.min_width;
    geometry.min_height = c.min_height;
    gtk_window_set_geometry_hints(w->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w->window, c.decorations);
  gtk_window_set_keep_above(w->window, c.always_on_top);
  gtk_window_set_skip_taskbar_hint(w->window, c.skip_taskbar);
  gtk_window_set_skip_pager_hint(w->window, c.skip_taskbar);
  if (c.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(&WindowSet::on_delete_event), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(&WindowSet::on_destroy), w.get());
  if (c.hold_keys_until_ready) hold_keys(*w);

  std::string page = c.page;
  while (!page.empty() && page.front() == '/') page.erase(page.begin());
  w->page_uri = std::string(app::kAppOrigin) + "/" + page;
  webkit_web_view_load_uri(w->view, w->page_uri.c_str());

  ShellWindow* raw = w.get();
  windows_.emplace(c.label, std::move(w));
  gtk_widget_show(GTK_WIDGET(raw->view));
  if (c.visible) {
    gtk_widget_show(GTK_WIDGET(raw->window));
    if (c.focus) {
      gtk_window_present(raw->window);
      gtk_widget_grab_focus(GTK_WIDGET(raw->view));
    }
  }
  return {};
}

gboolean WindowSet::on_page_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  if (w->owner->hooks_.message) w->owner->hooks_.message(*w, value, reply);
  return TRUE;
}

// --- keys typed before the page has caught up ----------------------------------------------

// A web view hands a key to the page that is loaded when the key comes, and a page still on its
// way drops it; a page that has not yet emptied its box for this showing would add the key to
// the last showing's text. The window's key events are therefore taken before the web view sees
// them until the page says it has caught up, and then handed on in order.
void WindowSet::hold_keys(ShellWindow& w) {
  w.showings = std::make_unique<ShowingGate<HeldKey>>();
  g_signal_connect(w.window, "key-press-event", G_CALLBACK(&WindowSet::on_key_event), &w);
  g_signal_connect(w.window, "key-release-event", G_CALLBACK(&WindowSet::on_key_event), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(&WindowSet::on_focus_in), &w);
  // A page that cannot load or whose process ends will never say it is ready. A page that
  // loads says so as soon as it has a box to type into; until then it has no use for keys.
  g_signal_connect(w.view, "load-failed", G_CALLBACK(&WindowSet::on_load_failed), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(&WindowSet::on_view_ended), &w);
}

gboolean WindowSet::on_key_event(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  if (!w->showings || w->showings->page_current()) return FALSE;
  HeldKey key(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return w->showings->pass(key) ? FALSE : TRUE;
}

gboolean WindowSet::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  if (!w->showings) return FALSE;
  if (auto showing = w->showings->focused()) tell_showing(*w, *showing);
  return FALSE;  // the web view takes the focus as ever
}

// The page hears of the showing after every focus change the window had before it, as both
// travel to the page's process on one channel, in order.
void WindowSet::tell_showing(ShellWindow& w, std::uint64_t showing) {
  const std::string script = event_script(kWindowShownEvent, {{"showing", showing}});
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

gboolean WindowSet::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                   gpointer data) {
  page_gone(*static_cast<ShellWindow*>(data));
  return FALSE;
}

void WindowSet::on_view_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  page_gone(*static_cast<ShellWindow*>(data));
}

void WindowSet::page_gone(ShellWindow& w) {
  if (w.showings) hand_on(w.showings->page_gone());
}

void WindowSet::page_ready(ShellWindow& w, std::optional<std::uint64_t> showing) {
  if (!w.showings) return;
  auto after = w.showings->answered(showing);
  if (after.tell) tell_showing(w, *after.tell);
  hand_on(std::move(after.keys));
}

bool WindowSet::page_current(const ShellWindow& w) {
  return !w.showings || w.showings->page_current();
}

// Each held key goes to the window, which passes it to the web view (or to the window's own
// shortcuts) as it would have on arrival; the gate lets it through now.
// NOLINTNEXTLINE(performance-unnecessary-value-param): takes the keys over, freed once handed on
void WindowSet::hand_on(std::vector<HeldKey> keys) {
  for (HeldKey& event : keys) gtk_main_do_event(event.get());
}

// --- window events -----------------------------------------------------------------------------

gboolean WindowSet::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  if (w->owner->hooks_.event) w->owner->hooks_.event(w->label, WindowEvent::kCloseRequested);
  return FALSE;  // closing destroys the window
}

void WindowSet::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  WindowSet* set = w->owner;
  const std::string label = w->label;
  // The entry goes first, so a handler that asks for the window sees it gone; a closed
  // quick-search window is then created anew at the next press.
  auto node = set->windows_.extract(label);
  // Nothing is handed to a window on its way out.
  if (!node.empty() && node.mapped()->showings) (void)node.mapped()->showings->hidden();
  if (set->hooks_.event) set->hooks_.event(label, WindowEvent::kDestroyed);
  // The ShellWindow record is freed once GTK no longer signals through it.
  if (!node.empty()) {
    ShellWindow* record = node.mapped().release();
    g_idle_add(
        [](gpointer p) -> gboolean {
          delete static_cast<ShellWindow*>(p);
          return G_SOURCE_REMOVE;
        },
        record);
  }
}

// --- navigation --------------------------------------------------------------------------------

gboolean WindowSet::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string_view target = uri != nullptr ? uri : "";
      // A dropped file, a link or a script could otherwise take the window to a page that
      // cannot reach the application; such navigations are refused and the page stays.
      if (navigation_allowed(target)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// The policy cannot tell an inline frame's about:srcdoc from the top frame's; what the top frame
// has committed to is known here, as the view's load events are the top frame's alone.
void WindowSet::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (top_frame_may_show(uri != nullptr ? uri : "")) return;
  auto* w = static_cast<ShellWindow*>(data);
  std::fprintf(stderr, "Quillo: the %s window left its own page; it is sent back to it.\n",
               w->label.c_str());
  webkit_web_view_load_uri(view, w->page_uri.c_str());
}

}  // namespace quillo::shell
