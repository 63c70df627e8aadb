// How an indexing pass runs: its bounds and batch sizes, and the points where a test can hook
// into its writing and into the hand-over between a request and an ending indexing thread.
// Every part of the pass (the root sync, the batch writer, the bulk load, the pass thread)
// reads one PassOptions, so the defaults are the program's and tests lower them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "lib/index/store.h"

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

}  // namespace quillo::index
