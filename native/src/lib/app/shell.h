// The desktop shell as the rest of the program sees it.
//
// The command dispatcher, the setup step and the quick-search logic are written against this
// interface only, so they build into quillo_core and are tested with a fake shell and no display.
// The GTK/WebKitGTK implementation lives in src/lib/shell/ and is the only code that touches GTK.
//
// Threading: every method is called on the main thread unless it says otherwise. Responder and
// emit() may be called from any thread; the implementation hands the work to the main loop and
// never blocks the caller.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/platform/result.h"

namespace quillo::app {

struct AppState;

// Answers one page request exactly once: with a JSON result, or with an error text that the page
// receives as the rejection value itself. Safe to call from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(nlohmann::json result) = 0;
  virtual void reject(std::string error_text) = 0;

  // Answers with a result already written as compact JSON text. Records are written this way
  // because their keys must keep their declared order, which a nlohmann::json object (sorted
  // keys) cannot hold, so every implementation must pass the text to the page unchanged.
  virtual void resolve_json_text(std::string json_text) = 0;
};

// One command call from a page, as the shell delivers it to the dispatcher.
struct InvokeRequest {
  std::string command;                             // the name as sent, untrimmed
  nlohmann::json args = nlohmann::json::object();  // the named arguments (an object)
  std::shared_ptr<Responder> responder;            // answers the call exactly once
  std::string window_label;  // "main" or "quick": the window the call came from
};

// How a window is created at run time (the quick-search window).
struct WindowDescription {
  std::string label;
  std::string page = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool center = false;
  bool focus = true;
  bool visible = true;
  // The keys typed into the window before its page calls "plugin:window|ready" are held by the
  // shell and handed to the page then, instead of going to a page that is still loading. For a
  // window meant to be typed into the moment it appears.
  bool hold_keys_until_ready = false;
};

enum class ShortcutState { kPressed, kReleased };

// The running application, as handed to the setup step and to every command.
class Shell {
 public:
  virtual ~Shell() = default;

  // The per-user application-data folder joined with the application identifier
  // ($XDG_DATA_HOME or ~/.local/share, then com.brenmark.quillo). Fails with the resolver's text.
  virtual Result<std::string> app_data_dir() = 0;

  // Windows by label. Operations on a label with no window fail.
  virtual bool has_window(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status center(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status create_window(const WindowDescription& description) = 0;

  // Sends one event with its payload to the page in every window. Any thread; never waits;
  // failures are dropped.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // Ends the application with the given exit code.
  virtual void exit(int code) = 0;

  // Runs a blocking job on the shell's worker pool. The job must not touch windows directly.
  virtual void spawn_blocking(std::function<void()> job) = 0;

  // Registers a system-wide shortcut such as "ctrl+shift+space" whose handler is called on the
  // main thread with the pressed and released states. Fails with the platform's reason.
  virtual Status register_global_shortcut(std::string_view accelerator,
                                          std::function<void(ShortcutState)> handler) = 0;

  // The configuration's plugin settings: plugin name -> that plugin's JSON settings.
  virtual const std::map<std::string, nlohmann::json>& plugin_settings() const = 0;

  // Builds and registers the updater plugin from the "updater" plugin settings.
  virtual Status register_updater() = 0;

  // The managed application state: set once by setup, read by every command (null before).
  virtual void manage_state(std::shared_ptr<AppState> state) = 0;
  virtual std::shared_ptr<AppState> state() = 0;
};

}  // namespace quillo::app
