#include "lib/shell/gtk_shell.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
// Xlib names its status type with a macro that would hide ours.
#undef Status

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/app/page_message.h"
#include "lib/app/quick_search.h"
#include "lib/app/updater.h"
#include "lib/platform/data_folder.h"
#include "lib/shell/bridge_script.h"
#include "lib/shell/window_icon.h"

namespace quillo::shell {

namespace {

using nlohmann::json;

std::string dump_json(const json& value) {
  // ASCII-only output is also valid JavaScript source; damaged UTF-8 is replaced, never thrown.
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// Runs `fn` on the main thread: at once when called there, otherwise from the main loop.
void on_main_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Commands that wait on the network or the disk run here next to the quick ones, so a job never
// queues behind busy workers while the pool is below its bound: a new worker starts instead.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned max_threads) : max_threads_(max_threads) {}
  // The process ends with _exit, so the workers are never joined; detaching keeps a blocked job
  // from holding up anything.
  ~WorkerPool() {
    for (auto& t : threads_) t.detach();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { work(); });
      }
    }
    ready_.notify_one();
  }

 private:
  void work() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        --idle_;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const unsigned max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
};

// Answers one page call. The WebKit reply lives on the main thread only; resolve and reject may
// come from any thread and hand their answer over.
class PageResponder final : public app::Responder {
 public:
  PageResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~PageResponder() override {
    // A handler that let go of its request without answering would leave the page waiting.
    send(dump_json(json{{"ok", false}, {"error", "The command ended without an answer."}}));
  }

  void resolve(json result) override {
    send(dump_json(json{{"ok", true}, {"value", std::move(result)}}));
  }
  void resolve_json_text(std::string json_text) override {
    // Records keep their declared key order, so the text goes to the page as it was written.
    send("{\"ok\":true,\"value\":" + json_text + "}");
  }
  void reject(std::string error_text) override {
    send(dump_json(json{{"ok", false}, {"error", std::move(error_text)}}));
  }

  bool answered() const { return answered_.load(); }

 private:
  void send(std::string envelope) {
    if (answered_.exchange(true)) return;
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    on_main_thread([reply, context, text = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

struct ShortcutSlot {
  std::string accelerator;  // GTK form, e.g. "<Ctrl><Shift>space"
  KeyCode keycode = 0;
  std::function<void(app::ShortcutState)> handler;
  app::ShortcutRepeatFilter filter;
};

Result<std::string> gtk_accelerator(std::string_view text, std::string& key) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    std::string part(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (plus == std::string_view::npos) {
      if (part.empty()) return make_error("the shortcut \"" + std::string(text) + "\" has no key");
      key = part;
      out += part;
      return out;
    }
    if (part == "ctrl" || part == "control") {
      out += "<Ctrl>";
    } else if (part == "shift") {
      out += "<Shift>";
    } else if (part == "alt") {
      out += "<Alt>";
    } else if (part == "super" || part == "meta") {
      out += "<Super>";
    } else {
      return make_error("the shortcut \"" + std::string(text) + "\" has an unknown modifier");
    }
    start = plus + 1;
  }
  return make_error("the shortcut is empty");
}

}  // namespace

namespace {

class GtkShell;

struct ShellWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* manager = nullptr;
  GtkShell* shell = nullptr;
  bool center_when_shown = false;  // GTK forgets a move asked of a hidden window
  std::string token;               // the bridge's secret in this window (see page_message.h)
  // Keys held until the page is ready for them (WindowDescription::hold_keys_until_ready):
  // presses and releases in the order they came, handed over as if they came then.
  bool holding_keys = false;
  std::vector<GdkEvent*> held_keys;

  ~ShellWindow() {
    for (GdkEvent* event : held_keys) gdk_event_free(event);
  }
};

class GtkShell final : public app::Shell {
 public:
  GtkShell(app::AppConfig config, const app::AssetTable& assets, ShellHooks hooks, int argc,
           char** argv)
      : config_(std::move(config)), assets_(assets), hooks_(std::move(hooks)), pool_(32) {
    for (int i = 0; i < argc; ++i) argv_.emplace_back(argv[i]);
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) exe_path_.assign(exe, static_cast<std::size_t>(n));
    for (const auto& [name, settings] : config_.plugin_settings) plugin_settings_[name] = settings;
    make_web_context();
  }

  // --- Shell -----------------------------------------------------------------------------------

  Result<std::string> app_data_dir() override {
    return platform::data_folder_for(config_.identifier);
  }

  bool has_window(std::string_view label) override { return find(label) != nullptr; }

  Result<bool> is_visible(std::string_view label) override {
    ShellWindow* w = find(label);
    if (w == nullptr) return no_window(label);
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)));
  }

  Status show(std::string_view label) override {
    ShellWindow* w = find(label);
    if (w == nullptr) return no_window(label);
    gtk_widget_show(GTK_WIDGET(w->window));
    if (std::exchange(w->center_when_shown, false)) return move_to_center(*w);
    return {};
  }

  Status hide(std::string_view label) override {
    ShellWindow* w = find(label);
    if (w == nullptr) return no_window(label);
    gtk_widget_hide(GTK_WIDGET(w->window));
    // What was typed into a window put away is not meant for its next showing.
    drop_held_keys(*w);
    return {};
  }

  Status center(std::string_view label) override {
    ShellWindow* w = find(label);
    if (w == nullptr) return no_window(label);
    if (!gtk_widget_get_visible(GTK_WIDGET(w->window))) {
      w->center_when_shown = true;
      return {};
    }
    return move_to_center(*w);
  }

  Status move_to_center(ShellWindow& window) {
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

  Status set_focus(std::string_view label) override {
    ShellWindow* w = find(label);
    if (w == nullptr) return no_window(label);
    gtk_window_present(w->window);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return {};
  }

  Status unminimize(std::string_view label) override {
    ShellWindow* w = find(label);
    if (w == nullptr) return no_window(label);
    gtk_window_deiconify(w->window);
    return {};
  }

  Status create_window(const app::WindowDescription& d) override {
    app::WindowConfig c;
    c.label = d.label;
    c.title = d.title;
    c.page = d.page;
    c.width = d.width;
    c.height = d.height;
    c.resizable = d.resizable;
    c.decorations = d.decorations;
    c.visible = d.visible;
    c.focus = d.focus;
    c.center = d.center;
    c.always_on_top = d.always_on_top;
    c.skip_taskbar = d.skip_taskbar;
    c.hold_keys_until_ready = d.hold_keys_until_ready;
    return open_window(c);
  }

  void emit(std::string_view event, const json& payload) override {
    std::string script = "window.__QUILLO__ && window.__QUILLO__.__dispatch(" +
                         dump_json(json(std::string(event))) + ", " + dump_json(payload) + ");";
    on_main_thread([this, script = std::move(script)] {
      for (auto& [label, w] : windows_) {
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      }
    });
  }

  [[noreturn]] void exit(int code) override {
    std::fflush(nullptr);
    // Background threads may still be inside their work; no static destructor may run under them.
    ::_exit(code);
  }

  void spawn_blocking(std::function<void()> job) override { pool_.post(std::move(job)); }

  Status register_global_shortcut(std::string_view accelerator,
                                  std::function<void(app::ShortcutState)> handler) override {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()) || !keybinder_supported()) {
      return make_error("system-wide shortcuts need an X11 session");
    }
    std::string key;
    Result<std::string> accel = gtk_accelerator(accelerator, key);
    if (!accel.ok()) return accel.error();
    auto slot = std::make_unique<ShortcutSlot>();
    slot->accelerator = *accel;
    slot->handler = std::move(handler);
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const KeySym sym = XStringToKeysym(key.c_str());
    if (sym == NoSymbol) return make_error("the shortcut key \"" + key + "\" is unknown");
    slot->keycode = XKeysymToKeycode(xdisplay, sym);
    if (!keybinder_bind_full(slot->accelerator.c_str(), &GtkShell::on_shortcut_pressed, slot.get(),
                             nullptr)) {
      return make_error(std::string(accelerator) + " is taken by another program");
    }
    if (shortcuts_.empty()) {
      gdk_window_add_filter(gdk_get_default_root_window(), &GtkShell::on_root_event, this);
    }
    shortcuts_.push_back(std::move(slot));
    return {};
  }

  const std::map<std::string, json>& plugin_settings() const override { return plugin_settings_; }

  Status register_updater() override {
    auto it = plugin_settings_.find("updater");
    if (it == plugin_settings_.end())
      return make_error("the configuration has no updater settings");
    Result<app::UpdaterSettings> settings = app::read_updater_settings(it->second);
    if (!settings.ok()) return settings.error();
    std::lock_guard lock(update_mutex_);
    updater_ = std::move(settings).value();
    return {};
  }

  void manage_state(std::shared_ptr<app::AppState> state) override {
    std::lock_guard lock(state_mutex_);
    state_ = std::move(state);
  }

  std::shared_ptr<app::AppState> state() override {
    std::lock_guard lock(state_mutex_);
    return state_;
  }

  // --- start-up --------------------------------------------------------------------------------

  void start() {
    for (const app::WindowConfig& w : config_.windows) {
      if (Status s = open_window(w); !s.ok()) fatal_setup(s.error_text());
    }
    if (hooks_.setup) {
      if (Status s = hooks_.setup(*this); !s.ok()) fatal_setup(s.error_text());
    }
  }

 private:
  [[noreturn]] void fatal_setup(const std::string& text) {
    std::fprintf(stderr, "Quillo: the application could not start: %s\n", text.c_str());
    exit(101);
  }

  static Error no_window(std::string_view label) {
    return make_error("there is no window labelled \"" + std::string(label) + "\"");
  }

  ShellWindow* find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  void make_web_context() {
    WebKitWebsiteDataManager* data = nullptr;
    if (Result<std::string> dir = app_data_dir(); dir.ok()) {
      const char* xdg_cache = std::getenv("XDG_CACHE_HOME");
      std::string cache = xdg_cache != nullptr && xdg_cache[0] == '/'
                              ? std::string(xdg_cache)
                              : std::string(g_get_home_dir()) + "/.cache";
      cache += "/" + config_.identifier + "/webview";
      const std::string base = *dir + "/webview";
      data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                             "base-cache-directory", cache.c_str(), nullptr);
    } else {
      data = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quillo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillo");
    webkit_web_context_register_uri_scheme(context_, "quillo", &GtkShell::on_scheme_request, this,
                                           nullptr);
  }

  Status open_window(const app::WindowConfig& c) {
    if (find(c.label) != nullptr) {
      return make_error("a window labelled \"" + c.label + "\" already exists");
    }
    auto w = std::make_unique<ShellWindow>();
    w->label = c.label;
    w->shell = this;

    // One content manager per window: the bridge knows the sender's window from the manager
    // the message arrived on, never from anything the page says.
    Result<std::string> token = app::make_bridge_token();
    if (!token.ok()) return make_error("the page bridge has no secret: " + token.error_text());
    w->token = std::move(token).value();
    w->manager = webkit_user_content_manager_new();
    std::string script(kBridgeScript);
    for (const auto& [marker, value] :
         {std::pair<std::string_view, std::string>{"__QUILLO_LABEL__", dump_json(json(c.label))},
          std::pair<std::string_view, std::string>{"__QUILLO_TOKEN__",
                                                   dump_json(json(w->token))}}) {
      script.replace(script.find(marker), marker.size(), value);
    }
    const gchar* allow[] = {"quillo://app/*", nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w->manager, user_script);
    webkit_user_script_unref(user_script);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            w->manager, "quillo", nullptr)) {
      g_object_unref(w->manager);
      return make_error("the page bridge could not be registered");
    }
    g_signal_connect(w->manager, "script-message-with-reply-received",
                     G_CALLBACK(&GtkShell::on_page_message), w.get());

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                           "user-content-manager", w->manager, nullptr));
    g_object_unref(w->manager);  // the view holds it
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (std::getenv("QUILLO_WEBVIEW_CONSOLE") != nullptr) {
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), w.get());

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
    g_signal_connect(w->window, "delete-event", G_CALLBACK(&GtkShell::on_delete_event), w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkShell::on_destroy), w.get());
    if (c.hold_keys_until_ready) hold_keys(*w);

    std::string page = c.page;
    while (!page.empty() && page.front() == '/') page.erase(page.begin());
    const std::string uri = std::string(app::kAppOrigin) + "/" + page;
    webkit_web_view_load_uri(w->view, uri.c_str());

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

  // --- keys typed before the page is ready ----------------------------------------------------

  // A web view hands a key to the page that is loaded when the key comes, and a page still on
  // its way drops it. The window's key events are therefore taken before the web view sees them
  // until the page says it is ready, and then handed on in order.
  void hold_keys(ShellWindow& w) {
    w.holding_keys = true;
    g_signal_connect(w.window, "key-press-event", G_CALLBACK(&GtkShell::on_key_event), &w);
    g_signal_connect(w.window, "key-release-event", G_CALLBACK(&GtkShell::on_key_event), &w);
    // A page that cannot load or whose process ends will never say it is ready. A page that
    // loads says so as soon as it has a box to type into; until then it has no use for keys.
    g_signal_connect(w.view, "load-failed", G_CALLBACK(&GtkShell::on_load_failed), &w);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(&GtkShell::on_view_ended), &w);
  }

  static gboolean on_key_event(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    if (!w->holding_keys) return FALSE;
    w->held_keys.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return TRUE;
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    release_held_keys(*static_cast<ShellWindow*>(data));
    return FALSE;
  }

  static void on_view_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    release_held_keys(*static_cast<ShellWindow*>(data));
  }

  // Ends the hold and hands every held key to the window, which passes it to the web view (or to
  // the window's own shortcuts) as it would have on arrival. Nothing when no hold is on.
  static void release_held_keys(ShellWindow& w) {
    if (!w.holding_keys) return;
    w.holding_keys = false;
    std::vector<GdkEvent*> keys = std::exchange(w.held_keys, {});
    for (GdkEvent* event : keys) {
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
  }

  static void drop_held_keys(ShellWindow& w) {
    for (GdkEvent* event : std::exchange(w.held_keys, {})) gdk_event_free(event);
  }

  // --- window events ---------------------------------------------------------------------------

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    if (w->shell->hooks_.window_event) {
      w->shell->hooks_.window_event(*w->shell, w->label, WindowEvent::kCloseRequested);
    }
    return FALSE;  // closing destroys the window
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    GtkShell* shell = w->shell;
    const std::string label = w->label;
    // The entry goes first, so a handler that asks for the window sees it gone; a closed
    // quick-search window is then created anew at the next press.
    auto node = shell->windows_.extract(label);
    // Nothing is handed to a window on its way out.
    if (!node.empty()) {
      ShellWindow& record = *node.mapped();
      record.holding_keys = false;
      drop_held_keys(record);
    }
    if (shell->hooks_.window_event) {
      shell->hooks_.window_event(*shell, label, WindowEvent::kDestroyed);
    }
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

  // --- navigation ------------------------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string_view target = uri != nullptr ? uri : "";
        // A dropped file, a link or a script could otherwise take the window to a page that
        // cannot reach the application; such navigations are refused and the page stays.
        if (app::is_app_origin(target) || target == "about:blank" || target == "about:srcdoc") {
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

  // --- the embedded front end ------------------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const char* uri_text = webkit_uri_scheme_request_get_uri(request);
    GUri* uri = g_uri_parse(uri_text, G_URI_FLAGS_NONE, nullptr);
    const char* host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
    if (uri == nullptr || host == nullptr || std::string_view(host) != "app") {
      if (uri != nullptr) g_uri_unref(uri);
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown address");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);

    std::string body;
    std::string type;
    const app::AssetEntry* entry = app::find_asset(shell->assets_, path);
    if (entry != nullptr) {
      Result<std::string> bytes = app::read_asset(shell->assets_, *entry);
      if (!bytes.ok()) {
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, bytes.error_text().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
      }
      body = std::move(bytes).value();
      type = std::string(app::content_type_for(entry->key));
    } else {
      body =
          "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Quillo</title>"
          "</head><body style=\"font-family:sans-serif;margin:3em\"><h1>Quillo</h1>"
          "<p>The front end was not built. Build it (npm run build in web/) and then build "
          "Quillo again.</p></body></html>";
      type = "text/html; charset=utf-8";
    }
    const gsize size = body.size();
    GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // --- page requests ---------------------------------------------------------------------------

  static gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    auto responder = std::make_shared<PageResponder>(reply, jsc_value_get_context(value));
    w->shell->handle_page_message(*w, value, responder);
    return TRUE;
  }

  void handle_page_message(ShellWindow& w, JSCValue* value,
                           const std::shared_ptr<PageResponder>& responder) {
    const char* uri = webkit_web_view_get_uri(w.view);
    const bool local = uri != nullptr && app::is_app_origin(uri);
    if (!local) {
      responder->reject(std::string(app::kForeignSenderText));
      return;
    }
    std::string text;
    if (jsc_value_is_string(value)) {
      char* raw = jsc_value_to_string(value);
      text = raw;
      g_free(raw);
    }
    Result<app::PageMessage> message = app::read_page_message(text, w.token);
    if (!message.ok()) {
      responder->reject(message.error_text());
      return;
    }
    app::InvokeRequest request;
    request.command = std::move(message->command);
    request.window_label = w.label;
    request.responder = responder;
    request.args = std::move(message->args);
    if (!app::page_may_call(config_.capability, w.label, local, request.command)) {
      responder->reject(request.command + " is not allowed in the window \"" + w.label + "\".");
      return;
    }
    if (request.command.starts_with("plugin:")) {
      if (!handle_plugin(w, request)) {
        responder->reject("Unknown command: " + request.command);
      }
      return;
    }
    const std::string command = request.command;
    const bool known = hooks_.command_handler && hooks_.command_handler(*this, std::move(request));
    if (!known && !responder->answered()) responder->reject("Unknown command: " + command);
  }

  // The shell's own commands. False when the name is not one of them.
  bool handle_plugin(ShellWindow& w, app::InvokeRequest& request) {
    const std::string& c = request.command;
    auto& responder = request.responder;
    if (c == "plugin:app|version") {
      responder->resolve(config_.version);
    } else if (c == "plugin:app|name") {
      responder->resolve(config_.product_name);
    } else if (c == "plugin:app|identifier") {
      responder->resolve(config_.identifier);
    } else if (c == "plugin:window|hide") {
      (void)hide(w.label);
      responder->resolve(nullptr);
    } else if (c == "plugin:window|set_focus") {
      (void)set_focus(w.label);
      responder->resolve(nullptr);
    } else if (c == "plugin:window|ready") {
      // The answer goes out before the held keys, so the page learns it was heard first; the
      // keys follow it to the page in the order they were typed.
      responder->resolve(nullptr);
      release_held_keys(w);
    } else if (c == "plugin:dialog|open") {
      open_dialog(w, request.args, responder);
    } else if (c == "plugin:process|restart") {
      responder->resolve(nullptr);
      // Let the answer reach the page before the process image is replaced.
      g_timeout_add(
          50,
          [](gpointer self) -> gboolean {
            static_cast<GtkShell*>(self)->restart();
            return G_SOURCE_REMOVE;
          },
          this);
    } else if (c == "plugin:updater|check") {
      check_update(responder);
    } else if (c == "plugin:updater|download_and_install") {
      install_update(responder);
    } else {
      return false;
    }
    return true;
  }

  void open_dialog(ShellWindow& w, const json& args, std::shared_ptr<app::Responder> responder) {
    json options = args.value("options", json::object());
    if (!options.is_object()) options = json::object();
    const bool directory = options.value("directory", false);
    const bool multiple = options.value("multiple", false);
    std::string title = options.contains("title") && options["title"].is_string()
                            ? options["title"].get<std::string>()
                            : std::string(directory ? "Choose a folder" : "Choose a file");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), w.window,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        directory ? "_Select" : "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    // Recent files are no help when choosing a folder; start at home instead.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    struct Pending {
      std::shared_ptr<app::Responder> responder;
      bool multiple;
    };
    auto* pending = new Pending{std::move(responder), multiple};
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          json answer = nullptr;
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            json paths = json::array();
            for (GSList* n = names; n != nullptr; n = n->next) {
              paths.push_back(std::string(static_cast<char*>(n->data)));
            }
            g_slist_free_full(names, g_free);
            if (p->multiple) {
              answer = std::move(paths);
            } else if (!paths.empty()) {
              answer = paths[0];
            }
          }
          p->responder->resolve(std::move(answer));
          g_object_unref(d);
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  void restart() {
    if (exe_path_.empty()) {
      std::fputs("Quillo: cannot restart: the program's own path is unknown\n", stderr);
      return;
    }
    std::vector<char*> args;
    for (std::string& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    // The new image must not inherit the display connection, the web processes' sockets or the
    // shortcut grab; everything but the standard streams is closed first.
    ::close_range(3, ~0U, 0);
    ::execv(exe_path_.c_str(), args.data());
    std::fprintf(stderr, "Quillo: cannot restart: %s\n", std::strerror(errno));
    ::_exit(1);
  }

  std::optional<app::UpdaterSettings> updater_settings() {
    std::lock_guard lock(update_mutex_);
    return updater_;
  }

  void check_update(std::shared_ptr<app::Responder> responder) {
    std::optional<app::UpdaterSettings> settings = updater_settings();
    if (!settings) {
      responder->reject("Updates are not configured in this build.");
      return;
    }
    spawn_blocking([this, settings = std::move(*settings), responder = std::move(responder)] {
      Result<std::optional<app::PendingUpdate>> found =
          app::check_for_update(settings, config_.parsed_version, app::HttpPolicy{});
      if (!found.ok()) {
        responder->reject(found.error_text());
        return;
      }
      json answer = nullptr;
      if (found->has_value()) {
        const app::UpdateManifest& m = (*found)->manifest;
        answer = json{{"version", m.version},
                      {"body", m.notes},
                      {"date", m.pub_date ? json(*m.pub_date) : json(nullptr)}};
      }
      {
        std::lock_guard lock(update_mutex_);
        pending_ = std::move(*found);
      }
      responder->resolve(std::move(answer));
    });
  }

  void install_update(std::shared_ptr<app::Responder> responder) {
    std::optional<app::UpdaterSettings> settings;
    std::optional<app::PendingUpdate> pending;
    {
      std::lock_guard lock(update_mutex_);
      settings = updater_;
      pending = pending_;
    }
    if (!settings) {
      responder->reject("Updates are not configured in this build.");
      return;
    }
    if (!pending) {
      responder->reject("There is no update to install; check for updates first.");
      return;
    }
    if (exe_path_.empty()) {
      responder->reject("Could not install the update: the program's own path is unknown.");
      return;
    }
    spawn_blocking([this, settings = std::move(*settings), pending = std::move(*pending),
                    responder = std::move(responder)] {
      Status done = app::download_and_install(settings, pending, exe_path_, app::HttpPolicy{});
      if (done.ok()) {
        responder->resolve(nullptr);
      } else {
        responder->reject(done.error_text());
      }
    });
  }

  // --- the global shortcut ---------------------------------------------------------------------

  static void on_shortcut_pressed(const char*, void* data) {
    auto* slot = static_cast<ShortcutSlot*>(data);
    if (slot->filter.on_press(keybinder_get_current_event_time())) {
      slot->handler(app::ShortcutState::kPressed);
    }
  }

  static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const XEvent* event = static_cast<XEvent*>(native);
    if (event->type == KeyRelease) {
      for (auto& slot : shell->shortcuts_) {
        if (slot->keycode == event->xkey.keycode && slot->filter.on_release()) {
          slot->handler(app::ShortcutState::kReleased);
        }
      }
    }
    return GDK_FILTER_CONTINUE;
  }

  app::AppConfig config_;
  const app::AssetTable& assets_;
  ShellHooks hooks_;
  WorkerPool pool_;
  std::vector<std::string> argv_;
  std::string exe_path_;
  std::map<std::string, json> plugin_settings_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<ShortcutSlot>> shortcuts_;

  std::mutex state_mutex_;
  std::shared_ptr<app::AppState> state_;

  std::mutex update_mutex_;
  std::optional<app::UpdaterSettings> updater_;
  std::optional<app::PendingUpdate> pending_;
};

void set_default_icon() {
  const std::string_view png = window_icon_png();
  GInputStream* stream =
      g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  if (icon != nullptr) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
}

}  // namespace

void run_shell(app::AppConfig config, const app::AssetTable& assets, ShellHooks hooks, int argc,
               char** argv) {
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.product_name.c_str());
  int gtk_argc = 1;
  char** gtk_argv = argv;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    std::fputs("Quillo: error while running the application: cannot open the display\n", stderr);
    std::fflush(nullptr);
    ::_exit(101);
  }
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) keybinder_init();
  set_default_icon();
  // Lives until the process ends; it is never destroyed, as the process ends with _exit.
  auto* shell = new GtkShell(std::move(config), assets, std::move(hooks), argc, argv);
  g_idle_add(
      [](gpointer data) -> gboolean {
        static_cast<GtkShell*>(data)->start();
        return G_SOURCE_REMOVE;
      },
      shell);
  gtk_main();
  shell->exit(0);
}

}  // namespace quillo::shell
