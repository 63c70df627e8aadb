/*
 * Matches a request's command name against a fixed chain of names and answers through the
 * request's responder, at once or later. The configuration values and the window calls resolve
 * before run returns; the file dialog resolves from GTK's response signal, and the update commands
 * pass their responder to the update session. A restart resolves first and replaces the process
 * from a main loop timer that calls back into this object. An unmatched name leaves the request
 * unanswered for the caller to deal with.
 */
#include "lib/shell/shell_commands.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "lib/platform/launcher.h"

namespace quillo::shell {

using nlohmann::json;

ShellCommands::ShellCommands(const app::AppConfig& config, WindowSet& windows,
                             UpdateSession& updates, std::vector<std::string> argv,
                             std::string program_path)
    : config_(config),
      windows_(windows),
      updates_(updates),
      argv_(std::move(argv)),
      program_path_(std::move(program_path)) {}

bool ShellCommands::run(ShellWindow& w, app::InvokeRequest& request) {
  const std::string& c = request.command;
  auto& responder = request.responder;
  if (c == "plugin:app|version") {
    responder->resolve(config_.version);
  } else if (c == "plugin:app|name") {
    responder->resolve(config_.product_name);
  } else if (c == "plugin:app|identifier") {
    responder->resolve(config_.identifier);
  } else if (c == "plugin:window|hide") {
    // A page that has not caught up with the current showing is still acting on an earlier one;
    // obeying it would hide a window that was just shown again. The call resolves either way.
    if (WindowSet::page_current(w)) (void)windows_.hide(w.label);
    responder->resolve(nullptr);
  } else if (c == "plugin:window|set_focus") {
    (void)windows_.set_focus(w.label);
    responder->resolve(nullptr);
  } else if (c == "plugin:window|ready") {
    // The answer goes out before the held keys, so the page learns it was heard first; the
    // keys follow it to the page in the order they were typed. Without a showing's number the
    // page says it has just started.
    responder->resolve(nullptr);
    // Only an unsigned number counts as a showing: {"showing": 3} passes 3, while {}, {"showing":
    // -1} or arguments that are no object pass nullopt.
    const json showing = request.args.is_object() ? request.args.value("showing", json()) : json();
    WindowSet::page_ready(w, showing.is_number_unsigned()
                                 ? std::optional<std::uint64_t>(showing.get<std::uint64_t>())
                                 : std::nullopt);
  } else if (c == "plugin:dialog|open") {
    open_dialog(w, request.args, responder);
  } else if (c == "plugin:process|restart") {
    responder->resolve(nullptr);
    // Let the answer reach the page before the process image is replaced.
    g_timeout_add(
        50,
        [](gpointer self) -> gboolean {
          // This returns only when the program's path is unknown; removing the source then keeps
          // the timer from firing again.
          static_cast<ShellCommands*>(self)->restart();
          return G_SOURCE_REMOVE;
        },
        this);
  } else if (c == "plugin:updater|check") {
    updates_.check(responder);
  } else if (c == "plugin:updater|download_and_install") {
    updates_.install(responder);
  } else {
    return false;
  }
  return true;
}

void ShellCommands::open_dialog(ShellWindow& w, const json& args,
                                std::shared_ptr<app::Responder> responder) {
  json options = args.value("options", json::object());
  // Options of another type, null included, count as none given: one file, with the default title.
  if (!options.is_object()) options = json::object();
  const bool directory = options.value("directory", false);
  const bool multiple = options.value("multiple", false);
  std::string title = options.contains("title") && options["title"].is_string()
                          ? options["title"].get<std::string>()
                          : std::string(directory ? "Choose a folder" : "Choose a file");
  // The parent window does not own a native chooser, so this reference keeps it alive until the
  // response handler drops it.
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
  // The signal connection owns this record and deletes it through its destroy notify, so the
  // handler must not free it.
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
          // The page gets the shape it asked for: with multiple, one pick of /a gives ["/a"];
          // without it, the bare string "/a". Any response but accept leaves null.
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

void ShellCommands::restart() {
  if (program_path_.empty()) {
    std::fputs("Quillo: cannot restart: the program's own path is unknown\n", stderr);
    return;
  }
  // Replacing the process discards its memory, unwritten stdio buffers included, so every output
  // stream is flushed first.
  std::fflush(nullptr);
  const std::string failure = platform::replace_process(program_path_, argv_);
  std::fprintf(stderr, "Quillo: cannot restart: %s\n", failure.c_str());
  // Reached only when the replacement failed and returned its reason. _Exit ends the process
  // without running static destructors or atexit handlers.
  std::_Exit(1);
}

}  // namespace quillo::shell
