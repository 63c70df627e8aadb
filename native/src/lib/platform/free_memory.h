// Handing memory the program has freed back to the system.
#pragma once

namespace quillo::platform {

// The allocator keeps what a burst of work freed (in every thread's arena) for later use; after
// an indexing pass that is tens of megabytes the program would hold while it sits idle. Any
// thread; takes a few milliseconds.
void release_free_memory();

}  // namespace quillo::platform
