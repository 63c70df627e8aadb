// The indexing pass: brings the index in line with the disk for every scan root, on a thread of
// its own, one pass at a time, and keeps the shared IndexStatus current for the page.
//
// Events: "index-status" (the status, keys in alphabetical order) when a pass has reset the
// status, at most every 0.4 s during a walk and once when the indexing thread ends;
// "index-updated" (null) right after that last one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/index/index_shared.h"
#include "lib/index/records.h"
#include "lib/index/store.h"
#include "lib/platform/result.h"

namespace quillo::index {

inline constexpr uint64_t kFileLimit = 750'000;
// Files written per transaction. Each batch's rows reach the full-text table in one statement,
// and every such statement leaves a segment for the table to merge later: fewer, larger batches
// cost far less merging, while the write lock is held only for that one statement.
inline constexpr size_t kBatchSize = 8000;
// A root's walk that writes at least this many rows, and at least an eighth of the rows the
// index holds, is written as a bulk load: the indexes on `files` are dropped while it writes and
// built again when its walk has ended, and its batches are larger. Such a batch takes a second
// or two to write: few enough commits, and a walked file still searchable within seconds.
inline constexpr size_t kBulkRows = kBatchSize;
inline constexpr size_t kBulkBatchSize = 50'000;
// A file the walk has met waits at most about this long in an unfilled batch while nothing is
// being written, so that it is soon searchable however slowly the walk goes.
inline constexpr std::chrono::milliseconds kBatchWait{2000};
inline constexpr std::chrono::milliseconds kProgressInterval{400};
// The most the write-ahead log may take while a pass writes.
inline constexpr uint64_t kLogBound = 64ull * 1024 * 1024;
inline constexpr size_t kErrorListSize = 20;

// Points in the writing of a pass where a test can look at the database or stop the process.
enum class WritePoint {
  kBulkStarted,     // a bulk load has dropped the indexes on `files`
  kBatchWritten,    // a batch's rows are in, its transaction not yet committed
  kBatchCommitted,  // a batch is committed
  kBulkEnding,      // a bulk load's last batch is committed; the indexes are not yet rebuilt
};

// Moments of the hand-over between a request and an ending indexing thread, where a test can
// step in to force an interleaving.
enum class HandOver {
  kRequestFoundRunning,  // a request found `running` set and has not yet set `rerun`
  kWorkerLeaving,        // the thread found `rerun` clear and has not yet cleared `running`
  kWorkerLeft,           // the thread has cleared `running` and made its last check
};

// How a pass runs. The defaults are the program's; tests lower the limit or hook in.
struct PassOptions {
  uint64_t file_limit = kFileLimit;
  size_t batch_size = kBatchSize;
  size_t bulk_rows = kBulkRows;
  size_t bulk_batch_size = kBulkBatchSize;
  std::chrono::milliseconds batch_wait = kBatchWait;
  // The write-ahead log is kept below this while a bulk load writes (batches wait for the
  // checkpoint of the one before when the next could take it past half of it).
  uint64_t log_bound = kLogBound;
  // Threads that list folders during the walk; the pass itself consumes what they find.
  unsigned walk_threads = 4;
  // Called with each pass's connection right after it is opened, before any other use.
  std::function<void(Connection&)> on_connection;
  // Called at each HandOver moment, on the thread that reaches it.
  std::function<void(HandOver)> on_hand_over;
  // Called at each WritePoint, on the thread that writes (batches are written on a thread of
  // their own while the walk goes on).
  std::function<void(WritePoint)> on_write;
};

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

// A copy of the status; the default status when its lock is poisoned.
IndexStatus snapshot_index_status(IndexShared& shared);
// Emits "index-status" with the current status, holding the lock while it is handed over so the
// event carries one consistent status. Nothing when the lock is poisoned.
void emit_index_status(IndexShared& shared);
// Appends to errors, dropping the oldest beyond 20. Dropped when the lock is poisoned.
void push_index_error(IndexShared& shared, std::string text);
// Ends the status of a thread: indexing false, no current folder, errors trimmed to 20.
void finish_index_status(IndexShared& shared);

// One pass over every root (oldest first). Fails, with the failure's text, when the database
// cannot be opened or its roots or a root's known files cannot be read; everything else is
// recorded in the status's errors and the pass goes on.
Status sync_all_roots(IndexShared& shared, const PassOptions& options = {});

// Writes the rows of `paths` (raw path bytes) in one immediate transaction, each row exactly as
// index_file would write it. A file whose metadata cannot be read is recorded as
// "<path>: <error>" and the rest are written. When the database refuses the batch (its
// transaction cannot begin, its statement or its commit fails), nothing of it stays and the
// failure is recorded once as "Could not save N files: <error>". Returns whether the batch was
// committed; an empty list is.
bool write_file_batch(IndexShared& shared, Connection& conn, const std::vector<std::string>& paths,
                      std::string_view source_root);
// write_file_batch for rows already built (file_row), as the pass builds them while it walks.
// An empty list writes nothing and counts as committed.
bool write_rows(IndexShared& shared, Connection& conn, const std::vector<FileRow>& rows,
                std::string_view source_root, const PassOptions& options = {});

// The staged write of write_rows inside the caller's open transaction: one statement for all
// of `rows`, which writes nothing when `source_root` is no longer listed. Returns the number of
// rows written; fails with the database's message, leaving the transaction to the caller.
Result<int64_t> write_rows_in_transaction(Connection& conn, const std::vector<FileRow>& rows,
                                          std::string_view source_root);

// The staged delete inside the caller's open transaction: the rows of `paths` (exact texts) go
// in one statement, and with `below` every row below each of them in a second one. Returns the
// number of rows deleted; fails with the database's message, leaving the transaction to the
// caller.
Result<int64_t> delete_rows_in_transaction(Connection& conn, std::span<const std::string> paths,
                                           bool below);

// Paths that a walk met.
using SeenPaths = std::unordered_set<std::string_view>;

// The keys of `known` that are not in `seen`, in the map's order. (The pass takes each file it
// meets out of its map, so it asks with an empty set for what is left.)
std::vector<std::string> find_stale_paths(const KnownFiles& known, const SeenPaths& seen);

// The body of the indexing thread: passes until no further one is wanted, then clears
// `running`, finishes the status and sends "index-status" and "index-updated".
void index_sync_worker(std::shared_ptr<IndexShared> shared, PassOptions options = {});

}  // namespace quillo::index
