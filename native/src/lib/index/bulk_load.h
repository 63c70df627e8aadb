// The bulk load of a root's walk that writes many rows, as on a first pass into an empty index
// or after adding a large folder: the indexes on `files` are dropped for the rest of the walk
// and built again, each in one sort, once it has ended. Kept in step, the indexes take random
// places in several B-trees for every row, which costs more than all else the walk writes. The
// full-text table and its triggers stay: every committed batch is searchable at once, and a
// pass stopped at any point leaves the full-text index whole. A process stopped while the
// indexes are missing leaves them to ensure_schema at the next start; searches meanwhile read
// the rows without them.
//
// While the load runs and its indexes are built again, the write-ahead log is copied into the
// database by a checkpointer of its own after every batch and every index, and a batch or an
// index waits for that copy when it could take the log past half of PassOptions::log_bound.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/index/index_shared.h"
#include "lib/index/pass_options.h"
#include "lib/index/schema.h"
#include "lib/index/store.h"

namespace quillo::index {

// Copies the write-ahead log into the database file on a connection and a thread of their own,
// once after every batch it is told of. Left to the writing connection, every large commit
// would first wait for that copy and its flush to disk.
class LogCheckpointer {
 public:
  LogCheckpointer() = default;
  ~LogCheckpointer() { stop(); }
  LogCheckpointer(const LogCheckpointer&) = delete;
  LogCheckpointer& operator=(const LogCheckpointer&) = delete;

  // False when no connection or thread can be had; the writer then checkpoints by itself.
  bool start(const std::string& db_path);
  // Asks for a checkpoint after a committed batch.
  void poke();
  // Waits until a checkpoint begun after the latest poke() has ended.
  void wait_caught_up();
  // Ends the thread and closes its connection; nothing when it never started.
  void stop();

 private:
  void run();

  std::optional<Connection> conn_;
  std::mutex m_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool stop_ = false;
  uint64_t asked_ = 0;  // pokes so far
  uint64_t done_ = 0;   // pokes that an ended checkpoint covers
  std::thread thread_;
};

// One root's bulk load, on the pass's connection. Failures to rebuild an index are recorded in
// the status's errors; a load that cannot start leaves the walk writing with the indexes kept
// in step.
class BulkLoad {
 public:
  BulkLoad(IndexShared& shared, Connection& conn, const PassOptions& options)
      : shared_(shared), conn_(conn), options_(options) {}
  ~BulkLoad() { end(); }
  BulkLoad(const BulkLoad&) = delete;
  BulkLoad& operator=(const BulkLoad&) = delete;

  bool active() const { return active_; }
  bool tried() const { return tried_; }
  // Starts the load, once per walk: a load that could not start is not tried again. Call with
  // the connection idle.
  void begin();
  // Before each batch; on the writing thread. A batch written while the log still holds frames
  // that no checkpoint has copied is appended to them, and the log file grows by a batch. When
  // the next one, as large as the largest so far, could take the log past its bound, the batch
  // waits for the checkpoint of the last one: the log then starts again from its beginning.
  void before_batch();
  // After each committed batch; on the writing thread.
  void batch_committed();
  // Builds the dropped indexes again. Call with the connection idle.
  void end();

 private:
  // Before a transaction whose commit may add `next_frames` to the log: when that could take
  // the log past half its bound, waits for the checkpoint of what it holds, so that the
  // transaction starts the log again.
  void wait_for_room(uint64_t next_frames);
  // The commit hook: `frames` is what the log holds now, this commit's frames included.
  static int on_commit(void* self, sqlite3*, const char*, int frames);

  IndexShared& shared_;
  Connection& conn_;
  const PassOptions& options_;
  std::vector<SchemaObject> dropped_;
  LogCheckpointer checkpointer_;
  std::optional<int64_t> autocheckpoint_;  // the writer's own setting, while the load has it
  bool active_ = false;
  bool tried_ = false;
  std::atomic<uint64_t> log_frames_{0};
  // Written and read on the thread that writes: the batch writer's, then the pass's for the
  // indexes (which it builds once the writer has ended).
  uint64_t largest_batch_ = 0;
  uint64_t largest_index_ = 0;
  bool rebuilding_ = false;  // the indexes are being built
  bool restarting_ = false;  // the next commit starts the log again
  uint64_t frame_bytes_ = 4096 + 24;
};

}  // namespace quillo::index
