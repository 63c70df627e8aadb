#include "lib/index/indexer.h"

#include <limits.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "lib/index/name_rules.h"
#include "lib/index/records_json.h"
#include "lib/platform/clock.h"
#include "lib/platform/dir_walker.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/free_memory.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/unicode.h"

namespace quillo::index {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string stop_text(uint64_t limit) {
  return "Stopped after " + std::to_string(limit) +
         " files. Choose smaller folders for faster results.";
}

void append_error(IndexStatus& status, std::string text) {
  // Trimmed before the append, so the list never holds more than the limit.
  while (status.errors.size() >= kErrorListSize) status.errors.erase(status.errors.begin());
  status.errors.push_back(std::move(text));
}

void set_checked_files(IndexShared& shared, uint64_t count) {
  if (auto guard = shared.status.lock(); guard.ok()) (*guard)->checked_files = count;
}

// The folders whose listing failed during a walk: what lies below them was not seen, which says
// nothing about whether it is still there.
class UnlistedFolders {
 public:
  void add(std::string_view folder) { folders_.emplace(folder); }
  bool empty() const { return folders_.empty(); }
  bool covers(std::string_view path) const {
    return platform::lies_below_any(path, folders_) || folders_.count(std::string(path)) != 0;
  }

 private:
  std::unordered_set<std::string> folders_;
};

// Reads a root's known files on a thread of its own while the walk starts, so that reading the
// index and listing the disk overlap. The pass's connection belongs to the loader until
// take() has returned; the pass thread does not touch it meanwhile.
class KnownFilesLoader {
 public:
  KnownFilesLoader(Connection& conn, const std::string& root) : conn_(conn), root_(root) {
    try {
      thread_ = std::thread([this] {
        result_.emplace(read_known_files(conn_, root_));
        ready_.store(true);
      });
    } catch (const std::system_error&) {
      result_.emplace(read_known_files(conn_, root_));  // no thread to spare: read it now
      ready_.store(true);
    }
  }
  ~KnownFilesLoader() {
    if (thread_.joinable()) thread_.join();
  }
  bool ready() const { return ready_.load(); }
  // Waits for the map. Call once.
  Result<KnownFiles>& take() {
    if (thread_.joinable()) thread_.join();
    return *result_;
  }

 private:
  Connection& conn_;
  const std::string& root_;
  std::optional<Result<KnownFiles>> result_;
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

// What the walk met before the known files were read: kept until they are, up to a bound.
// Kept small: at the bound they take some 60 MB.
constexpr size_t kMaxHeldItems = 400'000;
struct HeldItem {
  std::string path;
  platform::EntryMetadata metadata;
  bool has_metadata = false;
  int32_t error = -1;  // a walker error instead of a file: its index in the held error texts
};

// The row of a file about to be written, from metadata read again with links followed, as for
// a single write. A file gone or unreadable since the walk is reported and left out; the rest
// of its batch goes on.
std::optional<FileRow> read_file_row(IndexShared& shared, std::string_view path) {
  auto meta = platform::read_file_meta(path);
  if (!meta.ok()) {
    push_index_error(shared, platform::lossy_utf8(path) + ": " + meta.error_text());
    return std::nullopt;
  }
  return file_row(path, *meta);
}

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
  bool start(const std::string& db_path) {
    auto conn = open_index_connection(db_path);
    if (!conn.ok()) return false;
    conn_.emplace(std::move(*conn));
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      conn_.reset();
      return false;
    }
    return true;
  }
  void poke() {
    std::lock_guard lock(m_);
    pending_ = true;
    ++asked_;
    cv_.notify_all();
  }
  // Waits until a checkpoint begun after the latest poke() has ended.
  void wait_caught_up() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return stop_ || done_ >= asked_; });
  }
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    conn_.reset();
  }

 private:
  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || pending_; });
      if (stop_) return;
      pending_ = false;
      const uint64_t asked = asked_;
      lock.unlock();
      // A passive checkpoint never waits for the writer; what it cannot copy yet waits for the
      // next one.
      (void)conn_->exec("PRAGMA wal_checkpoint(PASSIVE)");
      lock.lock();
      done_ = asked;
      cv_.notify_all();
    }
  }

  std::optional<Connection> conn_;
  std::mutex m_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool stop_ = false;
  uint64_t asked_ = 0;  // pokes so far
  uint64_t done_ = 0;   // pokes that an ended checkpoint covers
  std::thread thread_;
};

// A root whose walk writes many rows, as on a first pass into an empty index or after adding a
// large folder, is written as a bulk load: the indexes on `files` are dropped for the rest of
// the walk and built again, each in one sort, once it has ended. Kept in step, the indexes take
// random places in several B-trees for every row, which costs more than all else the walk
// writes. The full-text table and its triggers stay: every committed batch is searchable at
// once, and a pass stopped at any point leaves the full-text index whole. A process stopped
// while the indexes are missing leaves them to ensure_schema at the next start; searches
// meanwhile read the rows without them.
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
  void begin() {
    if (tried_) return;
    tried_ = true;
    auto dropped = drop_file_indexes(conn_);
    // Locked by another writer, say: the walk goes on with the indexes kept in step.
    if (!dropped.ok()) return;
    dropped_ = std::move(*dropped);
    active_ = true;
    if (auto pages = query_int(conn_, "PRAGMA wal_autocheckpoint");
        pages.ok() && checkpointer_.start(shared_.db_path)) {
      autocheckpoint_ = *pages;
      (void)conn_.exec("PRAGMA wal_autocheckpoint = 0");
      // In place of the automatic checkpoints, which the hook would otherwise run.
      sqlite3_wal_hook(conn_.raw(), &BulkLoad::on_commit, this);
      auto page_size = query_int(conn_, "PRAGMA page_size");
      frame_bytes_ = (page_size.ok() ? static_cast<uint64_t>(*page_size) : 4096) + 24;
    }
    if (options_.on_write) options_.on_write(WritePoint::kBulkStarted);
  }
  // Before each batch; on the writing thread. A batch written while the log still holds frames
  // that no checkpoint has copied is appended to them, and the log file grows by a batch. When
  // the next one, as large as the largest so far, could take the log past its bound, the batch
  // waits for the checkpoint of the last one: the log then starts again from its beginning.
  void before_batch() {
    if (!autocheckpoint_) return;
    const uint64_t in_log = log_frames_.load();
    if ((in_log + largest_batch_) * frame_bytes_ > options_.log_bound / 2) {
      checkpointer_.wait_caught_up();
    }
  }
  // After each committed batch; on the writing thread.
  void batch_committed() {
    if (active_) checkpointer_.poke();
  }
  // Builds the dropped indexes again. Call with the connection idle.
  void end() {
    if (!active_) return;
    active_ = false;
    checkpointer_.stop();
    if (autocheckpoint_) {
      // Puts the automatic checkpoints, and their hook, back.
      (void)conn_.exec("PRAGMA wal_autocheckpoint = " + std::to_string(*autocheckpoint_));
    }
    if (options_.on_write) options_.on_write(WritePoint::kBulkEnding);
    // One index at a time, each in a transaction of its own that starts the log again: all of
    // them in one transaction would put every page of them into the log at once. An index
    // missing after a stop in between is made by ensure_schema at the next start.
    for (size_t i = 0; i < dropped_.size(); ++i) {
      (void)conn_.exec("PRAGMA wal_checkpoint(PASSIVE)");
      if (Status s = restore_file_indexes(conn_, std::span(dropped_).subspan(i, 1)); !s.ok()) {
        push_index_error(shared_, "Could not rebuild the indexes of the files: " + s.error_text());
        break;
      }
    }
  }

 private:
  IndexShared& shared_;
  Connection& conn_;
  const PassOptions& options_;
  std::vector<SchemaObject> dropped_;
  LogCheckpointer checkpointer_;
  std::optional<int64_t> autocheckpoint_;  // the writer's own setting, while the load has it
  bool active_ = false;
  bool tried_ = false;

  // The commit hook: `frames` is what the log holds now, this commit's frames included.
  static int on_commit(void* self, sqlite3*, const char*, int frames) {
    auto* load = static_cast<BulkLoad*>(self);
    const auto now = static_cast<uint64_t>(frames);
    const uint64_t before = load->log_frames_.exchange(now);
    // Fewer frames than before: the log started again, and holds this batch alone.
    load->largest_batch_ = std::max(load->largest_batch_, now >= before ? now - before : now);
    return SQLITE_OK;
  }
  std::atomic<uint64_t> log_frames_{0};
  uint64_t largest_batch_ = 0;  // written and read on the writing thread only
  uint64_t frame_bytes_ = 4096 + 24;
};

// Writes the batches of one root's walk on a thread of its own, so that the walk goes on
// listing, comparing and reading the files of the next batch while the database writes this
// one. One batch is written at a time and at most one more waits for its turn. The pass's
// connection belongs to the writer from the first submit() until drain() has returned.
class BatchWriter {
 public:
  BatchWriter(IndexShared& shared, Connection& conn, const std::string& root,
              const PassOptions& options, BulkLoad& bulk)
      : shared_(shared), conn_(conn), root_(root), options_(options), bulk_(bulk) {}
  ~BatchWriter() {
    drain();
    if (thread_.joinable()) {
      {
        std::lock_guard lock(m_);
        stop_ = true;
      }
      cv_.notify_all();
      thread_.join();
    }
  }
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  // Hands a batch over; waits while an earlier one is still waiting for its turn.
  void submit(std::vector<FileRow> rows) {
    if (rows.empty()) return;
    if (!start_thread()) {
      // No thread to spare: the batch is written here and now.
      write(rows);
      return;
    }
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !next_; });
    next_ = std::move(rows);
    cv_.notify_all();
  }
  // True while a batch is being written or waits for its turn.
  bool busy() {
    std::lock_guard lock(m_);
    return writing_ || next_.has_value();
  }
  // Waits until every batch handed over is written.
  void drain() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !writing_ && !next_; });
  }

 private:
  bool start_thread() {
    if (thread_.joinable()) return true;
    if (no_thread_) return false;
    try {
      thread_ = std::thread([this] { run(); });
      return true;
    } catch (const std::system_error&) {
      no_thread_ = true;
      return false;
    }
  }
  void write(const std::vector<FileRow>& rows) {
    bulk_.before_batch();
    if (write_rows(shared_, conn_, rows, root_, options_)) bulk_.batch_committed();
  }
  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || next_.has_value(); });
      if (!next_) return;
      std::vector<FileRow> rows = std::move(*next_);
      next_.reset();
      writing_ = true;
      cv_.notify_all();
      lock.unlock();
      write(rows);
      rows = {};  // freed before the next batch can be handed over
      lock.lock();
      writing_ = false;
      cv_.notify_all();
    }
  }

  IndexShared& shared_;
  Connection& conn_;
  const std::string& root_;
  const PassOptions& options_;
  BulkLoad& bulk_;
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<std::vector<FileRow>> next_;
  bool writing_ = false;
  bool stop_ = false;
  bool no_thread_ = false;
  std::thread thread_;
};

// Files and folders the walks of a pass leave out for their names or paths (PathTrouble), told
// in the status once per pass, since otherwise they would be missing without a word. Counted
// on the walk's threads.
class LeftOut {
 public:
  void add(WalkVerdict why, const platform::WalkEntry& entry) {
    Tally& tally = why == WalkVerdict::kNotUtf8 ? not_utf8_ : too_long_;
    if (entry.is_dir()) {
      tally.folders.fetch_add(1, std::memory_order_relaxed);
    } else if (entry.is_file()) {
      tally.files.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void report(IndexShared& shared) const {
    report(shared, not_utf8_, "whose names are not valid UTF-8");
    report(shared, too_long_, "whose paths are " + std::to_string(PATH_MAX) + " bytes or longer");
  }

 private:
  struct Tally {
    std::atomic<uint64_t> files{0};
    std::atomic<uint64_t> folders{0};
  };
  static std::string count_text(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  }
  static void report(IndexShared& shared, const Tally& tally, const std::string& why) {
    const uint64_t files = tally.files.load();
    const uint64_t folders = tally.folders.load();
    if (files == 0 && folders == 0) return;
    std::string what;
    if (files > 0) what = count_text(files, "file", "files");
    if (files > 0 && folders > 0) what += " and ";
    if (folders > 0) {
      what += count_text(folders, "folder", "folders");
      what += folders == 1 ? " (with all it holds)" : " (with all they hold)";
    }
    push_index_error(shared, "Not indexed: " + what + " " + why);
  }

  Tally not_utf8_;
  Tally too_long_;
};

// Deletes the rows of files that are gone, set-wise, in transactions of at most a batch's paths
// each: one statement per row would make the full-text table flush a segment for every row,
// and one transaction for all of them would hold the write lock and grow the log for as long
// as tens of thousands of deletions take. While a bulk load runs, each transaction waits for
// the log as a batch does and has it copied after its commit. A step the database refuses
// ends the deleting; the rows left are found gone again by the next pass.
void delete_stale_rows(IndexShared& shared, Connection& conn, const std::vector<std::string>& stale,
                       const PassOptions& options, BulkLoad& bulk) {
  const size_t step = std::max<size_t>(options.batch_size, 1);
  for (size_t from = 0; from < stale.size(); from += step) {
    const std::span<const std::string> chunk =
        std::span(stale).subspan(from, std::min(step, stale.size() - from));
    const std::string failure_context =
        "Could not remove the rows of " + std::to_string(stale.size() - from) + " vanished files: ";
    bulk.before_batch();
    // IMMEDIATE, as for a batch (see write_rows).
    auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
    if (!txn.ok()) {
      push_index_error(shared, failure_context + txn.error_text());
      return;
    }
    Status done;
    if (auto deleted = delete_rows_in_transaction(conn, chunk, false); !deleted.ok()) {
      done = deleted.error();
    }
    if (done.ok()) done = txn->commit();
    if (!done.ok()) {
      (void)txn->rollback();
      push_index_error(shared, failure_context + done.error_text());
      return;
    }
    bulk.batch_committed();
  }
}

// Walks one root and brings its rows up to date. Returns false when the file limit stopped it.
// `counter` counts over all roots of the pass.
Result<bool> sync_root(IndexShared& shared, Connection& conn, const std::string& root,
                       const PassOptions& options, uint64_t& counter,
                       SteadyClock::time_point& progress_at, LeftOut& left_out) {
  KnownFilesLoader loader(conn, root);
  // Known files are taken out of the map as the walk meets them, so what is left at the end is
  // what the walk did not see: no second set of paths, and the map shrinks as the walk goes.
  KnownFiles* known = nullptr;
  std::optional<Error> load_failure;
  std::vector<HeldItem> held;
  std::vector<std::string> held_errors;

  // Declared before the writer, so that the writer has finished with the connection by the
  // time the load ends and builds the indexes.
  BulkLoad bulk(shared, conn, options);
  BatchWriter writer(shared, conn, root, options, bulk);
  // Rows go to the writer once a batch is full, or once its first row has waited long enough
  // while the writer has nothing to do: a file is searchable soon after the walk has met it
  // however slowly the walk goes.
  std::vector<FileRow> batch;
  SteadyClock::time_point batch_since;
  size_t handed_over = 0;  // rows of this root handed to the writer
  size_t bulk_from = 0;    // a walk that writes this many rows is written as a bulk load
  const auto batch_limit = [&] {
    return bulk.active() ? options.bulk_batch_size : options.batch_size;
  };
  const auto hand_over = [&] {
    // The count the page shows moves with every batch, also when no progress event is due.
    set_checked_files(shared, counter);
    handed_over += batch.size();
    writer.submit(std::move(batch));
    batch = {};
    batch.reserve(batch_limit());
  };
  // An idle writer also takes a bulk load's batch as soon as it holds an ordinary batch's rows,
  // so that writing starts early; batches grow to the bulk size while the writer is busy.
  // Also asked after files that need no writing, so that a batch does not wait for the next
  // changed file of a long walk.
  const auto hand_over_waiting = [&](SteadyClock::time_point now) {
    if (batch.empty()) return;
    if (batch.size() < options.batch_size && now - batch_since < options.batch_wait) return;
    if (!writer.busy()) hand_over();
  };

  UnlistedFolders unlisted;
  bool stopped = false;

  const auto handle_error = [&](const std::string& path, const std::string& text) {
    push_index_error(shared, text);
    unlisted.add(path);
  };
  // Every path met here is valid UTF-8 (the filter leaves out the rest), so it is its own key.
  const auto handle_file = [&](std::string_view path,
                               const std::optional<platform::EntryMetadata>& metadata) {
    std::optional<platform::FileMeta> meta;
    if (metadata) meta = platform::file_meta_of(*metadata);
    const std::optional<KnownFile> known_row = known->take(path);
    if (known_row && meta && meta->modified_at == known_row->modified_at &&
        meta->size_bytes == known_row->size_bytes) {
      return;
    }
    // The walk's own read describes the file; only an entry it could not read is tried again
    // by path, which reports why it fails.
    std::optional<FileRow> row = meta ? file_row(path, *meta) : read_file_row(shared, path);
    if (!row) return;
    if (batch.empty()) batch_since = SteadyClock::now();
    batch.push_back(std::move(*row));
    if (!bulk.tried() && handed_over + batch.size() >= bulk_from) {
      writer.drain();
      bulk.begin();
    }
    if (batch.size() >= batch_limit()) hand_over();
  };
  // Takes the loaded map once it is there; false when it could not be read.
  const auto take_known = [&]() {
    if (known != nullptr) return true;
    if (load_failure) return false;
    Result<KnownFiles>& loaded = loader.take();
    if (!loaded.ok()) {
      load_failure = loaded.error();
      return false;
    }
    known = &*loaded;
    // Rows beyond an eighth of the index cost more kept in step than the indexes cost to build
    // again over every row.
    auto rows = query_int(conn, "SELECT COUNT(*) FROM files");
    bulk_from = std::max(options.bulk_rows, static_cast<size_t>(rows.ok() ? *rows : 0) / 8);
    for (auto& item : held) {
      if (item.error >= 0) {
        handle_error(item.path, held_errors[static_cast<size_t>(item.error)]);
      } else if (item.has_metadata) {
        handle_file(item.path, item.metadata);
      } else {
        handle_file(item.path, std::nullopt);
      }
      hand_over_waiting(SteadyClock::now());
    }
    held = {};
    held_errors = {};
    return true;
  };

  // Temporary files are never counted nor written; leaving them out in the filter spares the
  // pass's own thread the test (the filter runs on the walk's threads).
  const platform::WalkFilter filter = [&left_out](const platform::WalkEntry& e) {
    const WalkVerdict verdict = judge_indexed_walk_entry(e);
    if (verdict == WalkVerdict::kNotUtf8 || verdict == WalkVerdict::kTooLong) {
      left_out.add(verdict, e);
    }
    return verdict == WalkVerdict::kKept;
  };
  const platform::WalkEntryVisitor on_entry = [&](const platform::WalkEntry& e) {
    if (!e.is_file()) return true;  // folders, links of every kind and special files
    // Past a bound the walk waits for the map rather than hold more of what it met.
    if (known == nullptr && (loader.ready() || held.size() >= kMaxHeldItems) && !take_known()) {
      return false;
    }
    ++counter;
    if (counter > options.file_limit) {
      push_index_error(shared, stop_text(options.file_limit));
      stopped = true;
      return false;
    }
    if (known == nullptr) {
      HeldItem& item = held.emplace_back();
      item.path = e.path;
      if (e.metadata) {
        item.metadata = *e.metadata;
        item.has_metadata = true;
      }
    } else {
      handle_file(e.path, e.metadata);
    }
    const auto now = SteadyClock::now();
    hand_over_waiting(now);
    if (now - progress_at > kProgressInterval) {
      set_checked_files(shared, counter);
      emit_index_status(shared);
      progress_at = now;
    }
    return true;
  };
  const platform::WalkErrorVisitor on_error = [&](const platform::WalkError& err) {
    if (known == nullptr && loader.ready() && !take_known()) return false;
    if (known == nullptr) {
      held.push_back(HeldItem{err.path, {}, false, static_cast<int32_t>(held_errors.size())});
      held_errors.push_back(err.text);
    } else {
      handle_error(err.path, err.text);
    }
    return true;
  };
  platform::walk_directory_parallel(root, filter, on_entry, on_error, options.walk_threads);
  // The known-file query failed: the pass ends here, with nothing of this root written.
  if (!take_known()) return *load_failure;
  if (!batch.empty()) hand_over();
  writer.drain();
  if (stopped) return false;

  std::vector<std::string> stale = find_stale_paths(*known, SeenPaths{});
  if (!unlisted.empty()) {
    std::erase_if(stale, [&](const std::string& path) { return unlisted.covers(path); });
  }
  delete_stale_rows(shared, conn, stale, options, bulk);
  return true;
}

}  // namespace

Status start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
}

void request_reindex(const std::shared_ptr<IndexShared>& shared) {
  request_reindex(shared, PassOptions{}, start_detached_thread);
}

void request_reindex(const std::shared_ptr<IndexShared>& shared, const PassOptions& options,
                     const ThreadStarter& start_thread) {
  if (shared->running.exchange(true)) {
    if (options.on_hand_over) options.on_hand_over(HandOver::kRequestFoundRunning);
    shared->rerun.store(true);
    // The running thread may have taken its last look at `rerun` and cleared `running` since
    // our exchange. Whoever wins `running` now makes sure a pass follows this request: either
    // the leaving thread (it looks at `rerun` once more after clearing `running`) or we.
    if (shared->running.load() || shared->running.exchange(true)) return;
  }
  Status started = start_thread([shared, options] { index_sync_worker(shared, options); });
  if (!started.ok()) {
    shared->running.store(false);
    push_index_error(*shared, "Could not start indexing: " + started.error_text());
  }
}

namespace {

std::vector<std::string> watch_notes(IndexShared& shared) {
  auto notes = shared.watch_notes.lock();
  return notes.ok() ? **notes : std::vector<std::string>{};
}

// The status as the page sees it: indexing while a watcher has changes waiting or a pass has
// been asked for and not yet ended (the index is catching up, also in the moment before the
// pass's thread has marked its start), and the watcher's standing notes after the pass's
// errors, each once.
IndexStatus shown_status(const IndexStatus& status, const std::vector<std::string>& notes,
                         bool catching_up) {
  IndexStatus shown = status;
  shown.indexing = shown.indexing || catching_up;
  std::vector<std::string> extra;
  for (const auto& note : notes) {
    if (std::find(shown.errors.begin(), shown.errors.end(), note) == shown.errors.end()) {
      extra.push_back(note);
    }
  }
  // The notes are kept whole; the oldest errors make room for them.
  const size_t room = kErrorListSize > extra.size() ? kErrorListSize - extra.size() : 0;
  if (shown.errors.size() > room) {
    shown.errors.erase(shown.errors.begin(),
                       shown.errors.end() - static_cast<std::ptrdiff_t>(room));
  }
  shown.errors.insert(shown.errors.end(), extra.begin(), extra.end());
  return shown;
}

// `running` is set by the request itself and cleared in the same hold of the status lock that
// finishes the status, so it never reads as a pass after that pass's end was shown.
bool catching_up(IndexShared& shared) {
  return shared.watchers_busy.load() > 0 || shared.running.load();
}

}  // namespace

IndexStatus snapshot_index_status(IndexShared& shared) {
  const std::vector<std::string> notes = watch_notes(shared);
  auto guard = shared.status.lock();
  if (!guard.ok()) return IndexStatus{};
  return shown_status(**guard, notes, catching_up(shared));
}

void emit_index_status(IndexShared& shared) {
  const std::vector<std::string> notes = watch_notes(shared);
  auto guard = shared.status.lock();
  if (!guard.ok()) return;
  // Kept locked while handing over: the emitter only posts, so this never waits on the page.
  shared.emitter.emit("index-status", index_status_event_payload(
                                          shown_status(**guard, notes, catching_up(shared))));
}

void push_index_error(IndexShared& shared, std::string text) {
  if (auto guard = shared.status.lock(); guard.ok()) append_error(**guard, std::move(text));
}

namespace {

void finish_status(IndexStatus& status) {
  status.indexing = false;
  status.current_folder.reset();
  if (status.errors.size() > kErrorListSize) {
    status.errors.erase(status.errors.begin(),
                        status.errors.end() - static_cast<std::ptrdiff_t>(kErrorListSize));
  }
}

}  // namespace

void finish_index_status(IndexShared& shared) {
  if (auto guard = shared.status.lock(); guard.ok()) finish_status(**guard);
}

namespace {

// The rows of a batch are gathered in a table of the connection's own temporary database and
// written to `files` by one statement. Written row by row, every statement inside the
// transaction makes the full-text table flush what it holds as a segment of its own, and
// merging those segments costs several times the writing; one statement per batch flushes once.
constexpr std::string_view kCreateStaging =
    "CREATE TEMP TABLE IF NOT EXISTS pass_batch (path TEXT NOT NULL, name TEXT NOT NULL, "
    "extension TEXT NOT NULL, size_bytes INTEGER NOT NULL, created_at INTEGER, "
    "modified_at INTEGER, search_tokens TEXT NOT NULL)";
const std::string kStageRow = "INSERT INTO temp.pass_batch (" + std::string(kFileRowColumns) +
                              ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// The same upsert as a single file's write. A pass takes its roots when it starts; a root
// removed meanwhile must not get rows back from the pass's later batches (no later pass would
// ever delete them), so the batch is written only while its root is still listed, tested in
// the same statement as the write.
const std::string kWriteStaged =
    "INSERT INTO files (" + std::string(kFileRowColumns) + ", indexed_at, source_root) SELECT " +
    std::string(kFileRowColumns) +
    ", ?1, ?2 FROM temp.pass_batch WHERE EXISTS (SELECT 1 FROM scan_roots WHERE path = ?2)" +
    std::string(kFileRowUpsert);
constexpr std::string_view kClearStaging = "DELETE FROM temp.pass_batch";

// Stages the row of one file.
Status stage_row(Connection& conn, const FileRow& row) {
  auto stmt = conn.prepare_cached(kStageRow);
  if (!stmt.ok()) return stmt.error();
  if (Status s = bind_file_row(*stmt, row); !s.ok()) return s;
  return stmt->run();
}

Status write_staged(Connection& conn, std::string_view source_root) {
  auto stmt = conn.prepare_cached(kWriteStaged);
  if (!stmt.ok()) return stmt.error();
  if (Status s = stmt->bind_int64(1, platform::unix_now()); !s.ok()) return s;
  if (Status s = stmt->bind_text(2, source_root); !s.ok()) return s;
  return stmt->run();
}

}  // namespace

Result<int64_t> write_rows_in_transaction(Connection& conn, const std::vector<FileRow>& rows,
                                          std::string_view source_root) {
  if (rows.empty()) return int64_t{0};
  if (Status s = conn.exec(kCreateStaging); !s.ok()) return s.error();
  Status written = conn.exec(kClearStaging);
  for (size_t i = 0; written.ok() && i < rows.size(); ++i) written = stage_row(conn, rows[i]);
  if (written.ok()) written = write_staged(conn, source_root);
  if (!written.ok()) return written.error();
  const int64_t changed = sqlite3_changes64(conn.raw());
  if (Status s = conn.exec(kClearStaging); !s.ok()) return s.error();
  return changed;
}

namespace {

// The paths of rows to delete, gathered in the connection's temporary database and deleted by
// one statement (two with the rows below them): deleted one by one, every statement makes the
// full-text table flush a segment of its own, as row-by-row writes do (see above).
constexpr std::string_view kCreateGone =
    "CREATE TEMP TABLE IF NOT EXISTS gone_rows (path TEXT NOT NULL, low TEXT NOT NULL, "
    "high TEXT NOT NULL)";
constexpr std::string_view kStageGone =
    "INSERT INTO temp.gone_rows (path, low, high) VALUES (?1, ?2, ?3)";
constexpr std::string_view kDeleteGone =
    "DELETE FROM files WHERE path IN (SELECT path FROM temp.gone_rows)";
constexpr std::string_view kDeleteBelowGone =
    "DELETE FROM files WHERE rowid IN (SELECT f.rowid FROM temp.gone_rows AS g, files AS f "
    "WHERE f.path >= g.low AND f.path < g.high)";
constexpr std::string_view kClearGone = "DELETE FROM temp.gone_rows";

Status stage_gone(Connection& conn, const std::string& text, bool below) {
  auto stmt = conn.prepare_cached(kStageGone);
  if (!stmt.ok()) return stmt.error();
  const auto [low, high] =
      below ? platform::range_below(text) : std::pair<std::string, std::string>{};
  if (Status s = stmt->bind_text(1, text); !s.ok()) return s;
  if (Status s = stmt->bind_text(2, low); !s.ok()) return s;
  if (Status s = stmt->bind_text(3, high); !s.ok()) return s;
  return stmt->run();
}

}  // namespace

Result<int64_t> delete_rows_in_transaction(Connection& conn, std::span<const std::string> paths,
                                           bool below) {
  if (paths.empty()) return int64_t{0};
  if (Status s = conn.exec(kCreateGone); !s.ok()) return s.error();
  if (Status s = conn.exec(kClearGone); !s.ok()) return s.error();
  for (const auto& text : paths) {
    if (Status s = stage_gone(conn, text, below); !s.ok()) return s.error();
  }
  int64_t deleted = 0;
  for (std::string_view sql : {kDeleteGone, kDeleteBelowGone}) {
    if (sql == kDeleteBelowGone && !below) break;
    auto stmt = conn.prepare_cached(sql);
    if (!stmt.ok()) return stmt.error();
    if (Status s = stmt->run(); !s.ok()) return s.error();
    deleted += sqlite3_changes64(conn.raw());
  }
  if (Status s = conn.exec(kClearGone); !s.ok()) return s.error();
  return deleted;
}

bool write_rows(IndexShared& shared, Connection& conn, const std::vector<FileRow>& rows,
                std::string_view source_root, const PassOptions& options) {
  if (rows.empty()) return true;
  const std::string failure_context = "Could not save " + std::to_string(rows.size()) + " files: ";
  if (Status s = conn.exec(kCreateStaging); !s.ok()) {
    push_index_error(shared, failure_context + s.error_text());
    return false;
  }
  // IMMEDIATE: the full-text table reads its own settings when a statement that writes it is
  // first prepared, which in a deferred transaction makes a read transaction that the write
  // must then upgrade; an upgrade that finds another writer fails at once instead of waiting
  // out the busy timeout, and the whole batch was lost to a writer holding the lock a moment.
  auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
  if (!txn.ok()) {
    // Those files are found changed again by the next pass; the user learns why meanwhile.
    push_index_error(shared, failure_context + txn.error_text());
    return false;
  }
  Status written;
  if (auto staged = write_rows_in_transaction(conn, rows, source_root); !staged.ok()) {
    written = staged.error();
  }
  if (written.ok() && options.on_write) options.on_write(WritePoint::kBatchWritten);
  if (written.ok()) written = txn->commit();
  if (!written.ok()) {
    (void)txn->rollback();
    push_index_error(shared, failure_context + written.error_text());
    return false;
  }
  if (options.on_write) options.on_write(WritePoint::kBatchCommitted);
  return true;
}

bool write_file_batch(IndexShared& shared, Connection& conn, const std::vector<std::string>& paths,
                      std::string_view source_root) {
  std::vector<FileRow> rows;
  rows.reserve(paths.size());
  for (const std::string& path : paths) {
    if (std::optional<FileRow> row = read_file_row(shared, path)) rows.push_back(std::move(*row));
  }
  return write_rows(shared, conn, rows, source_root, PassOptions{});
}

std::vector<std::string> find_stale_paths(const KnownFiles& known, const SeenPaths& seen) {
  std::vector<std::string> stale;
  for (const auto& [path, file] : known) {
    if (!seen.count(path)) stale.emplace_back(path);
  }
  return stale;
}

Status sync_all_roots(IndexShared& shared, const PassOptions& options) {
  auto conn = open_index_connection(shared.db_path);
  if (!conn.ok()) return conn.error();
  if (options.on_connection) options.on_connection(*conn);
  auto roots = list_scan_root_paths(*conn);
  if (!roots.ok()) return roots.error();

  if (auto guard = shared.status.lock(); guard.ok()) {
    (*guard)->indexing = true;
    (*guard)->checked_files = 0;
    (*guard)->errors.clear();
  }
  emit_index_status(shared);
  auto progress_at = SteadyClock::now();

  uint64_t counter = 0;
  LeftOut left_out;
  for (const auto& root : *roots) {
    if (auto guard = shared.status.lock(); guard.ok()) (*guard)->current_folder = root;
    auto meta = platform::read_file_meta(root);  // a link to a folder counts as a folder
    if (!meta.ok() || meta->kind != platform::FileKind::kDirectory) {
      push_index_error(shared, "Folder not found: " + root);
      continue;  // its rows stay
    }
    auto finished = sync_root(shared, *conn, root, options, counter, progress_at, left_out);
    if (!finished.ok()) return finished.error();
    if (!*finished) break;  // the file limit: no further root is taken up
  }
  left_out.report(shared);
  // Rows under a root that is no longer listed are visited by no walk of this or any later
  // pass (a change written under a root while it was being removed leaves such rows).
  if (auto removed = delete_rows_of_unlisted_roots(*conn); !removed.ok()) {
    push_index_error(
        shared, "Could not remove the files of folders no longer chosen: " + removed.error_text());
  }

  if (Status cut = checkpoint_truncate(*conn); !cut) push_index_error(shared, cut.error_text());
  if (auto guard = shared.status.lock(); guard.ok()) {
    (*guard)->checked_files = counter;
    (*guard)->last_completed_at = platform::unix_now();
  }
  return {};
}

void index_sync_worker(std::shared_ptr<IndexShared> shared, PassOptions options) {
  for (;;) {
    shared->rerun.exchange(false);
    if (Status s = sync_all_roots(*shared, options); !s.ok()) {
      push_index_error(*shared, s.error_text());
    }
    if (shared->rerun.load()) continue;
    if (options.on_hand_over) options.on_hand_over(HandOver::kWorkerLeaving);
    bool take_over = false;
    {
      // The status is finished in the same hold of its lock that clears `running`: a thread
      // that a later request starts resets the status only after that, so a finishing thread
      // can never mark as "not indexing" a pass that has already begun.
      auto guard = shared->status.lock();
      shared->running.exchange(false);
      // A request may have found `running` still set after our last look at `rerun`; it has
      // set `rerun` by now or will test `running` again itself. Take the pass over only when
      // nobody else has claimed `running` in between.
      take_over = shared->rerun.load() && !shared->running.exchange(true);
      if (!take_over && guard.ok()) finish_status(**guard);
    }
    if (take_over) continue;
    if (options.on_hand_over) options.on_hand_over(HandOver::kWorkerLeft);
    break;
  }
  emit_index_status(*shared);
  shared->emitter.emit("index-updated", nullptr);
  // The pass's lists of known and seen paths and its connection are gone by now; the page
  // hears of the pass's end first.
  platform::release_free_memory();
}

}  // namespace quillo::index
