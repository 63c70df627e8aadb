// The GTK 3 + WebKitGTK implementation of the Shell interface, and its event loop.
//
// The shell owns every window, serves the embedded front end under quillo://app/, injects the
// page's script interface (window.__QUILLO__) and carries page requests to the command handler.
// GTK and WebKit are called on the main thread only; work from other threads reaches them
// through the main context. The shell only joins its parts: the windows (windows.h), the asset
// scheme (asset_scheme.h), the bridge (page_reply.h, core/page_bridge.h), its own commands
// (shell_commands.h), the shortcut grab (global_shortcut.h) and the update session
// (core/update_session.h).
#pragma once

#include <functional>
#include <string_view>

#include "lib/app/config.h"
#include "lib/app/shell.h"
#include "lib/platform/result.h"

namespace quillo::shell {

enum class WindowEvent { kCloseRequested, kDestroyed };

// What the program installs into the shell before its event loop starts.
struct ShellHooks {
  // Runs once on the main thread after the configured windows exist and before any page request
  // is served. An error ends the application with the setup-failure message.
  std::function<Status(app::Shell&)> setup;
  // Receives every page request that is not one of the shell's own commands. False means the
  // name is not a command; the shell then rejects the call itself.
  std::function<bool(app::Shell&, app::InvokeRequest)> command_handler;
  // Receives every event of every window (main thread).
  std::function<void(app::Shell&, std::string_view label, WindowEvent event)> window_event;
};

// Opens the display, creates the configured windows, runs `hooks.setup`, then runs the event loop
// until the application exits. Never returns: the process ends with the code given to
// Shell::exit, with 101 when the display cannot be opened or a window or setup fails.
[[noreturn]] void run_shell(app::AppConfig config, const app::AssetTable& assets, ShellHooks hooks,
                            int argc, char** argv);

}  // namespace quillo::shell
