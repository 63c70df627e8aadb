// The index status as the indexing pass keeps it in IndexShared and as the page is shown it:
// the pass's own fields and errors, with the watcher's busy state and standing notes folded in.
// Every function takes the status lock for a short hold; a poisoned lock makes it do nothing
// (or, for a read, give the default status).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/index/index_shared.h"
#include "lib/index/records.h"

namespace quillo::index {

inline constexpr size_t kErrorListSize = 20;

// A copy of the status; the default status when its lock is poisoned.
IndexStatus snapshot_index_status(IndexShared& shared);
// Emits "index-status" with the current status, holding the lock while it is handed over so the
// event carries one consistent status. Nothing when the lock is poisoned.
void emit_index_status(IndexShared& shared);
// Appends to errors, dropping the oldest beyond 20. Dropped when the lock is poisoned.
void push_index_error(IndexShared& shared, std::string text);
// Sets the number of files the pass has met so far.
void set_checked_files(IndexShared& shared, uint64_t count);
// Ends the status of a thread: indexing false, no current folder, errors trimmed to 20.
void finish_index_status(IndexShared& shared);
// The same on a status whose lock the caller holds.
void finish_index_status(IndexStatus& status);

}  // namespace quillo::index
