// The indexing pass: brings the index in line with the disk for every scan root, on a thread of
// its own, one pass at a time, and keeps the shared IndexStatus current for the page.
//
// Events: "index-status" (the status, keys in alphabetical order) when a pass has reset the
// status, at most every 0.4 s during a walk and once when the indexing thread ends;
// "index-updated" (null) right after that last one.
//
// The pass's parts have headers of their own, included here for the callers that reach them
// through the pass: its options (pass_options.h), its status (indexer_status.h), one root's
// walk and comparison (root_sync.h) and the writing of its batches (batch_writer.h).
#pragma once

#include <functional>
#include <memory>

#include "lib/index/batch_writer.h"
#include "lib/index/index_shared.h"
#include "lib/index/indexer_status.h"
#include "lib/index/pass_options.h"
#include "lib/index/root_sync.h"
#include "lib/platform/result.h"

namespace quillo::index {

// Starts `body` on a new thread that nobody joins. Fails with the system's text when no thread
// can be had.
using ThreadStarter = std::function<Status(std::function<void()> body)>;
// Starts a detached std::thread.
Status start_detached_thread(std::function<void()> body);

// Asks for a pass and returns at once. When no indexing thread runs, one is started; otherwise
// the running one makes one more pass after its current one (any number of requests during a
// pass fold into one). A request is never lost, also when it meets a thread that is just ending.
// When no thread can be started, `running` is cleared again and the failure is added to errors.
void request_reindex(const std::shared_ptr<IndexShared>& shared);
void request_reindex(const std::shared_ptr<IndexShared>& shared, const PassOptions& options,
                     const ThreadStarter& start_thread);

// One pass over every root (oldest first). Fails, with the failure's text, when the database
// cannot be opened or its roots or a root's known files cannot be read; everything else is
// recorded in the status's errors and the pass goes on.
Status sync_all_roots(IndexShared& shared, const PassOptions& options = {});

// The body of the indexing thread: passes until no further one is wanted, then clears
// `running`, finishes the status and sends "index-status" and "index-updated".
void index_sync_worker(const std::shared_ptr<IndexShared>& shared, const PassOptions& options = {});

}  // namespace quillo::index
