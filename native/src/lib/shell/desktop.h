// Desktop start-up: builds the configuration on a thread of its own and runs the shell with the
// program's setup step, command handler and window-event handler.
#pragma once

#include <string_view>

#include "lib/app/shell.h"
#include "lib/shell/gtk_shell.h"

namespace quillo::shell {

// The program's window-event handler: asks the shell to exit with code 0 when the window
// labelled "main" is destroyed; every other event of every window is ignored.
void exit_when_main_closed(app::Shell& shell, std::string_view label, WindowEvent event);

// The program's command handler: hands the request, unchanged, to the dispatcher and returns its
// answer (false: not one of the program's commands; the shell then rejects the call).
bool forward_invoke(app::Shell& shell, app::InvokeRequest request);

// Builds the application configuration on a named thread with an 8 MiB stack, waits for it, and
// runs the shell with `hooks` over `assets`. Never returns. A thread that cannot be created ends
// the process with code 101 ("unable to create thread with 8MiB stack: <reason>"), as does a
// configuration that fails to build.
[[noreturn]] void run_desktop_shell(ShellHooks hooks, const app::AssetTable& assets, int argc,
                                    char** argv);

// The desktop application: run_desktop_shell with setup_application, forward_invoke and
// exit_when_main_closed over the embedded front end. Never returns; the process ends with code 0
// once the main window is destroyed.
[[noreturn]] void run_desktop_app(int argc, char** argv);

}  // namespace quillo::shell
