#include "lib/shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/platform/data_folder.h"
#include "lib/platform/self_path.h"
#include "lib/platform/worker_pool.h"
#include "lib/shell/caret_blink.h"
#include "lib/shell/core/page_bridge.h"
#include "lib/shell/core/update_session.h"
#include "lib/shell/global_shortcut.h"
#include "lib/shell/main_thread.h"
#include "lib/shell/page_reply.h"
#include "lib/shell/shell_commands.h"
#include "lib/shell/window_icon.h"
#include "lib/shell/windows.h"

namespace quillo::shell {

namespace {

using nlohmann::json;

constexpr std::string_view kHideQuickWindowCommand = "hide_quick_window";

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

// The program's own path, for a restart and an update; empty when it cannot be read.
std::string own_path() {
  Result<std::string> path = platform::executable_path();
  return path.ok() ? std::move(path).value() : std::string();
}

class GtkShell final : public app::Shell {
 public:
  GtkShell(app::AppConfig config, const app::AssetTable& assets, ShellHooks hooks, int argc,
           char** argv)
      : config_(std::move(config)),
        hooks_(std::move(hooks)),
        pool_(32),
        program_path_(own_path()),
        windows_(make_web_context(config_.identifier, app_data_dir(), assets), window_hooks()),
        updates_(*this, config_.parsed_version, program_path_),
        commands_(config_, windows_, updates_, arguments(argc, argv), program_path_) {}

  // --- Shell -----------------------------------------------------------------------------------

  Result<std::string> app_data_dir() override {
    return platform::data_folder_for(config_.identifier);
  }

  bool has_window(std::string_view label) override { return windows_.find(label) != nullptr; }
  Result<bool> is_visible(std::string_view label) override { return windows_.is_visible(label); }
  Status show(std::string_view label) override { return windows_.show(label); }
  Status hide(std::string_view label) override { return windows_.hide(label); }
  Status center(std::string_view label) override { return windows_.center(label); }
  Status set_focus(std::string_view label) override { return windows_.set_focus(label); }
  Status unminimize(std::string_view label) override { return windows_.unminimize(label); }

  Status create_window(const app::WindowDescription& d) override {
    return windows_.open(app::WindowConfig{d});
  }

  void emit(std::string_view event, const json& payload) override {
    on_main_thread(
        [this, script = event_script(event, payload)] { windows_.run_script_everywhere(script); });
  }

  [[noreturn]] void exit(int code) override {
    std::fflush(nullptr);
    // Background threads may still be inside their work; no static destructor may run under them.
    ::_exit(code);
  }

  void spawn_blocking(std::function<void()> job) override { pool_.post(std::move(job)); }

  Status register_global_shortcut(std::string_view accelerator,
                                  std::function<void(app::ShortcutState)> handler) override {
    return shortcuts_.add(accelerator, std::move(handler));
  }

  const std::map<std::string, json>& plugin_settings() const override {
    return config_.plugin_settings;
  }

  Status register_updater() override { return updates_.configure(config_.plugin_settings); }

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
      if (Status s = windows_.open(w); !s.ok()) fatal_setup(s.error_text());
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

  WindowSet::Hooks window_hooks() {
    WindowSet::Hooks hooks;
    hooks.message = [this](ShellWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
      handle_page_message(w, page_message_text(value),
                          make_page_responder(reply, jsc_value_get_context(value)));
    };
    hooks.event = [this](std::string_view label, WindowEvent event) {
      if (hooks_.window_event) hooks_.window_event(*this, label, event);
    };
    return hooks;
  }

  void handle_page_message(ShellWindow& w, const std::string& text,
                           const std::shared_ptr<EnvelopeResponder>& responder) {
    const char* uri = webkit_web_view_get_uri(w.view);
    Result<app::InvokeRequest> read =
        read_page_request(config_.capability, w.label, w.token, uri != nullptr ? uri : "", text);
    if (!read.ok()) {
      responder->reject(read.error_text());
      return;
    }
    app::InvokeRequest request = std::move(read).value();
    request.responder = responder;
    if (request.command.starts_with("plugin:")) {
      if (!commands_.run(w, request)) responder->reject("Unknown command: " + request.command);
      return;
    }
    // The page asked to hide its window before it learnt that the window was shown again (it
    // lost the focus when last hidden, say): the window stays for the showing it is in now.
    if (request.command == kHideQuickWindowCommand && !WindowSet::page_current(w)) {
      responder->resolve(nullptr);
      return;
    }
    const std::string command = request.command;
    const bool known = hooks_.command_handler && hooks_.command_handler(*this, std::move(request));
    if (!known && !responder->answered()) responder->reject("Unknown command: " + command);
  }

  app::AppConfig config_;
  ShellHooks hooks_;
  platform::WorkerPool pool_;
  const std::string program_path_;
  WindowSet windows_;
  GlobalShortcuts shortcuts_;
  UpdateSession updates_;
  ShellCommands commands_;

  std::mutex state_mutex_;
  std::shared_ptr<app::AppState> state_;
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
  // The page's script heap is small, yet the engine marks it with a helper thread for every
  // core: after a search the one deferred collection, tens of seconds later, spun eight threads
  // and woke the page's thread a hundred times, most of what the window then cost while left
  // alone (0.33% of a core over the next minute, against 0.10% with one marker). The web
  // processes inherit this environment; it is set before any thread starts, and a value the
  // user set stays.
  setenv("JSC_numberOfGCMarkers", "1", 0);
  int gtk_argc = 1;
  char** gtk_argv = argv;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    std::fputs("Quillo: error while running the application: cannot open the display\n", stderr);
    std::fflush(nullptr);
    ::_exit(101);
  }
  GlobalShortcuts::init();
  set_default_icon();
  rest_caret_when_idle();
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
