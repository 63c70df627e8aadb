// The command bridge: the page's named commands mapped to their handlers.
#pragma once

#include "lib/app/shell.h"

namespace quillo::commands {

// Serves one page request, on the thread that delivers requests (the main thread).
//
// An unknown name (matched exactly: case-sensitive, no trimming) is dropped unanswered and
// false is returned; the shell then answers the page with its own not-found message. For every
// known name the request is answered exactly once and true is returned. The window commands and
// the ones that only read memory answer inside this call; every command that can wait (on the
// database lock, the disk, another program or the network) runs on the shell's workers and
// answers from there when it is done, so the event loop never waits for it.
//
// A command that fails abnormally (throws) is answered with an error text naming the command;
// when it held the database lock at that moment, the lock is marked poisoned and every later
// command that needs it answers "poisoned lock: another task failed inside".
bool dispatch_command(app::Shell& shell, app::InvokeRequest request);

}  // namespace quillo::commands
