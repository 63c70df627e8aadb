// Gives every window of the process GTK's caret blink timeout (see core/caret_rest.h).
#pragma once

namespace quillo::shell {

// Once, after GTK is initialised, on the main thread. Does nothing when the user's settings
// have the caret never blink, or blink without end.
void rest_caret_when_idle();

}  // namespace quillo::shell
