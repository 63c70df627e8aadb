// Rebuilding the folder watcher after the scan roots changed, from any thread.
#pragma once

#include <memory>

#include "lib/index/index_shared.h"

namespace quillo::commands {

// Replaces the watcher by one over the scan roots as they are now (index::start_watching) and
// returns once it is in place. One rebuild runs at a time: a call while one runs leaves the work
// to that one, which goes again with the roots as they are then, so calls that overlap never
// leave a watcher over older roots in place. Failures are start_watching's (standard error).
void rebuild_watcher(const std::shared_ptr<index::IndexShared>& shared);

// The same, on a thread of its own: returns at once. The rebuild counts as running from the
// moment of the call (IndexShared::rebuilds), so whoever waits for rebuilds to end sees it.
void rebuild_watcher_in_background(const std::shared_ptr<index::IndexShared>& shared);

}  // namespace quillo::commands
