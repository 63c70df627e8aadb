// Desktop start-up: builds the configuration on a thread of its own and runs the shell.
#pragma once

#include "lib/shell/gtk_shell.h"

namespace quillo::shell {

// Builds the application configuration on a named thread with an 8 MiB stack, waits for it, and
// runs the shell with `hooks` over `assets`. Never returns. A thread that cannot be created ends
// the process with code 101 ("unable to create thread with 8MiB stack: <reason>"), as does a
// configuration that fails to build.
[[noreturn]] void run_desktop_shell(ShellHooks hooks, const app::AssetTable& assets, int argc,
                                    char** argv);

}  // namespace quillo::shell
