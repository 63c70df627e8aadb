// Handing work to the GTK main thread, the only thread that may touch GTK and WebKit.
#pragma once

#include <functional>

namespace quillo::shell {

// Runs `fn` on the main thread: at once when called there, otherwise from the main loop (any
// thread; never waits). Work handed over after the loop has ended never runs.
void on_main_thread(std::function<void()> fn);

}  // namespace quillo::shell
