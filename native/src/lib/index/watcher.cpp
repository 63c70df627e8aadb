#include "lib/index/watcher.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "lib/index/indexer.h"
#include "lib/index/known_files.h"
#include "lib/index/name_rules.h"
#include "lib/index/staged_rows.h"
#include "lib/platform/dir_walker.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/filetime.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/unicode.h"

namespace quillo::index {

namespace {

// The watcher as the application state holds it: dropping it stops the debouncer, its thread
// and every watch.
class FolderWatcher final : public Watcher {
 public:
  explicit FolderWatcher(std::unique_ptr<platform::Debouncer> debouncer)
      : debouncer_(std::move(debouncer)) {}
  platform::WaitingChanges stop() override { return debouncer_->stop(); }
  void adopt(const platform::WaitingChanges& changes) override { debouncer_->adopt(changes); }

 private:
  std::unique_ptr<platform::Debouncer> debouncer_;
};

void say(const std::string& line) {
  const std::string text = "Quillo: " + line + "\n";
  std::fputs(text.c_str(), stderr);
}

// True when every component of `relative` passes the name rules, and, for a file, its own name
// is no temporary name: what a pass walking the root would index or descend into.
bool passes_name_rules(std::string_view relative, bool is_file) {
  return every_component_indexable(relative) && (!is_file || !is_temporary_name(relative));
}

// The writes of one batch, committed in bounded transactions. Each transaction takes the write
// lock at its start (IMMEDIATE) and reads which roots are still listed under it: a root that
// another connection removes is then either gone before the transaction, and nothing more is
// written under it, or removed after the commit together with what was written, never left
// with rows that no pass would visit. Rows and deletions are gathered and written at the end of
// each transaction in a few statements, as a pass writes its batches.
class ChunkedWrites {
 public:
  ChunkedWrites(Connection& conn, const WatchTarget& target) : conn_(conn), target_(target) {}
  // finish() ends the last transaction of every batch that runs to its end, so one is still open
  // here only when the batch is being left by an exception. Ending it may throw in turn (its
  // statements allocate); out of a destructor that would end the program at once. Caught, the
  // open transaction is rolled back by its own destructor and counts as a failed commit, as
  // when the database refuses it: what was committed before stays, nothing is half-written.
  ~ChunkedWrites() {
    try {
      end_chunk();
    } catch (...) {
      failed_ = true;
    }
  }

  // Opens a transaction when none is open. False when the database refuses one: the rest of
  // the batch is dropped, and the next pass repairs the index.
  bool ready() {
    if (refused_) return false;
    if (txn_) return true;
    if (pause_) std::this_thread::sleep_for(target_.chunk_pause);
    pause_ = false;
    auto txn = Transaction::begin(conn_, TransactionKind::kImmediate);
    if (!txn.ok()) {
      refused_ = true;
      return false;
    }
    auto roots = list_scan_root_paths(conn_);
    if (!roots.ok()) {
      (void)txn->rollback();
      refused_ = true;
      return false;
    }
    listed_.assign(roots->begin(), roots->end());
    txn_.emplace(std::move(*txn));
    rows_ = 0;
    began_ = target_.clock();
    return true;
  }

  // After ready(): whether `root` is still a scan root.
  bool listed(const std::string& root) const {
    return std::find(listed_.begin(), listed_.end(), root) != listed_.end();
  }

  // After ready(): the row of a file, written under `root` when the transaction ends.
  void write(const std::string& root, FileRow row) {
    staged_[root].push_back(std::move(row));
    ++written_;
    count();
  }

  // Whether the batch, with `more` rows still to write, has so many that a pass, asked for by
  // WatchTarget::rescan, writes them faster (WatchTarget::pass_rows); the size of the index is
  // read once, when the batch first reaches the bound. Also true once leave_to_pass() was called.
  bool past_pass_rows(size_t more = 0) {
    if (left_to_pass_) return true;
    if (!target_.rescan || written_ + more < target_.pass_rows) return false;
    if (!pass_from_) {
      auto rows = query_int(conn_, "SELECT COUNT(*) FROM files");
      pass_from_ = std::max(target_.pass_rows, static_cast<size_t>(rows.ok() ? *rows : 0) / 8);
    }
    return written_ + more >= *pass_from_;
  }
  // The rest of the batch is left to the pass it asks for.
  void leave_to_pass() { left_to_pass_ = true; }

  // After ready(): the row of `text` and every row below it go when the transaction ends.
  void remove(std::string text) {
    gone_.push_back(std::move(text));
    count();
  }

  // Whether some transaction failed to commit: its changes are lost.
  bool failed_commit() const { return failed_; }
  // Rows written or deleted so far.
  size_t rows() const { return total_; }

  // Commits what is open; true when some committed transaction changed the index.
  bool finish() {
    end_chunk();
    return changed_;
  }

 private:
  // Ends the transaction once it is full or has been held long enough.
  void count() {
    ++rows_;
    ++total_;
    if (rows_ >= target_.chunk_rows || target_.clock() - began_ >= target_.chunk_time) {
      end_chunk();
      pause_ = true;
    }
  }

  void end_chunk() {
    if (!txn_) return;
    // Deletions first: a path written in the same transaction lies below no path gone in it
    // (a batch's paths are handled parent first, and nothing below a gone path is handled).
    bool chunk_changed = false;
    bool written = true;
    // Each gone path takes its row and every row below it.
    if (auto deleted = delete_rows_in_transaction(conn_, gone_, true); deleted.ok()) {
      chunk_changed = *deleted > 0;
    } else {
      written = false;
    }
    for (const auto& [root, rows] : staged_) {
      if (!written) break;
      auto count = write_rows_in_transaction(conn_, rows, root);
      if (!count.ok()) written = false;
      if (count.ok() && *count > 0) chunk_changed = true;
    }
    gone_.clear();
    staged_.clear();
    // A transaction that did not commit changed nothing the page could see.
    if (!written) {
      (void)txn_->rollback();
      failed_ = true;
    } else if (Status s = txn_->commit(); !s.ok()) {
      failed_ = true;
    } else if (chunk_changed) {
      changed_ = true;
    }
    txn_.reset();
  }

  Connection& conn_;
  const WatchTarget& target_;
  std::optional<Transaction> txn_;
  std::vector<std::string> listed_;
  std::map<std::string, std::vector<FileRow>> staged_;  // by root
  std::vector<std::string> gone_;
  size_t rows_ = 0;
  size_t total_ = 0;
  size_t written_ = 0;
  std::optional<size_t> pass_from_;
  bool left_to_pass_ = false;
  std::chrono::steady_clock::time_point began_;
  bool pause_ = false;
  bool refused_ = false;
  bool changed_ = false;
  bool failed_ = false;
};

// The first root that contains `path`, is still listed and under which the path passes the
// name rules; null when there is none. The root itself passes whatever its own name.
const std::string* writable_root(const WatchTarget& target, const ChunkedWrites& writes,
                                 std::string_view path, bool is_file) {
  for (const auto& root : target.roots) {
    if (!platform::path_text_is_within(path, root) || !writes.listed(root)) continue;
    const std::string_view relative = path.substr(root.size());
    if (is_file && relative.find_first_not_of('/') == std::string_view::npos) continue;
    if (passes_name_rules(relative, is_file)) return &root;
  }
  return nullptr;
}

// The rows stored at and below `folder`: path -> (modified_at, size_bytes).
std::unordered_map<std::string, KnownFile> rows_below(Connection& conn, const std::string& folder) {
  std::unordered_map<std::string, KnownFile> rows;
  const auto [low, high] = platform::range_below(platform::lossy_utf8(folder));
  auto stmt = conn.prepare_cached(
      "SELECT path, modified_at, size_bytes FROM files WHERE path >= ?1 AND path < ?2");
  if (!stmt.ok() || !stmt->bind_text(1, low).ok() || !stmt->bind_text(2, high).ok()) return rows;
  for (;;) {
    auto more = stmt->step();
    if (!more.ok() || !*more) break;
    KnownFile file;
    if (!stmt->column_is_null(1)) file.modified_at = stmt->column_int64(1);
    file.size_bytes = stmt->column_int64(2);
    rows.emplace(stmt->column_text(0), file);
  }
  return rows;
}

// The row stored for exactly `text`, if any.
std::optional<KnownFile> row_of(Connection& conn, const std::string& text) {
  auto stmt = conn.prepare_cached("SELECT modified_at, size_bytes FROM files WHERE path = ?1");
  if (!stmt.ok() || !stmt->bind_text(1, text).ok()) return std::nullopt;
  auto found = stmt->step();
  if (!found.ok() || !*found) return std::nullopt;
  KnownFile file;
  if (!stmt->column_is_null(0)) file.modified_at = stmt->column_int64(0);
  file.size_bytes = stmt->column_int64(1);
  return file;
}

// Whether a stored row already says what `meta` says, by the pass's test: last-write time in
// whole seconds and size.
bool row_matches(const KnownFile& row, const platform::FileMeta& meta) {
  return row.modified_at == meta.modified_at && row.size_bytes == meta.size_bytes;
}

// Takes away the rows at and below a path that no pass would hold. False when the database
// refused the transaction.
bool remove_rows(ChunkedWrites& writes, const std::string& path) {
  if (!writes.ready()) return false;
  writes.remove(platform::lossy_utf8(path));
  return true;
}

// A file with several names (hard links) changes under all of them at once, but the system
// tells only of the name it was changed through. Its other names in the index said what this
// one said before the change (the same size and last-write time): those that are the same file
// get its new row. Past a bound of such rows a rescan finds them instead.
constexpr int64_t kOtherNameCandidates = 1'000;
void write_other_names(Connection& conn, ChunkedWrites& writes, const WatchTarget& target,
                       const std::string& text, const KnownFile& before,
                       const platform::FileMeta& meta) {
  if (meta.links <= 1) return;
  std::vector<std::string> candidates;
  {
    auto stmt = conn.prepare_cached(
        "SELECT path FROM files WHERE size_bytes = ?1 AND modified_at IS ?2 AND path <> ?3 "
        "LIMIT ?4");
    if (!stmt.ok() || !stmt->bind_int64(1, before.size_bytes).ok()) return;
    const Status bound =
        before.modified_at ? stmt->bind_int64(2, *before.modified_at) : stmt->bind_null(2);
    if (!bound.ok() || !stmt->bind_text(3, text).ok() ||
        !stmt->bind_int64(4, kOtherNameCandidates + 1).ok()) {
      return;
    }
    for (;;) {
      auto more = stmt->step();
      if (!more.ok() || !*more) break;
      candidates.push_back(stmt->column_text(0));
    }
  }
  if (static_cast<int64_t>(candidates.size()) > kOtherNameCandidates) {
    if (target.rescan) target.rescan();
    return;
  }
  for (const auto& other : candidates) {
    auto probed = target.probe(other, platform::LinkMode::kNoFollow);
    if (!probed.ok() || !probed->has_value()) continue;
    const platform::FileMeta& same = **probed;
    if (same.kind != platform::FileKind::kRegular || same.device != meta.device ||
        same.inode != meta.inode) {
      continue;
    }
    if (!writes.ready()) return;
    if (const std::string* root = writable_root(target, writes, other, true)) {
      writes.write(*root, file_row(other, same));
    }
  }
}

// Writes the row of a changed file unless its row already says the same.
bool write_file(Connection& conn, ChunkedWrites& writes, const WatchTarget& target,
                const std::string& path, const platform::FileMeta& meta) {
  if (!writes.ready()) return false;
  const std::string* root = writable_root(target, writes, path, true);
  if (root == nullptr) return true;
  const std::string text = platform::lossy_utf8(path);
  const std::optional<KnownFile> row = row_of(conn, text);
  if (row && row_matches(*row, meta)) return true;
  writes.write(*root, file_row(path, meta));
  if (row) write_other_names(conn, writes, target, text, *row, meta);
  return true;
}

// Re-reads a changed folder as a pass walks a root (no link followed, excluded names pruned,
// temporary files left out, at most the cap of items) and writes only what differs from the
// index: new and changed files, and the rows of files that are no longer there. Rows below a
// folder that could not be listed stay, as in a pass. A walk that reaches the cap writes what
// it met and asks for a rescan for the rest. The rows to write are gathered while the walk
// goes and written after it, so that a folder with more of them than a pass writes row by row
// (ChunkedWrites::past_pass_rows) is left to that pass before any is written. False when the
// database refused a transaction.
bool reindex_folder(Connection& conn, ChunkedWrites& writes, const WatchTarget& target,
                    const std::string& folder) {
  if (!writes.ready()) return false;
  const std::string* root = writable_root(target, writes, folder, false);
  if (root == nullptr) return true;
  std::unordered_map<std::string, KnownFile> known = rows_below(conn, folder);
  std::vector<std::string> unlisted;
  struct Changed {
    platform::FileMeta meta;
    std::string path;
    std::optional<KnownFile> stored;
  };
  std::vector<Changed> changed;
  bool capped = false;
  bool left_to_pass = false;
  size_t items = 0;
  const platform::WalkEntryVisitor on_entry = [&](const platform::WalkEntry& e) {
    if (++items > kWatcherWalkCap) {
      capped = true;
      return false;
    }
    if (!e.is_file()) return true;  // folders, links of every kind and special files
    const std::string text = platform::lossy_utf8(e.path);
    auto row = known.find(text);
    std::optional<KnownFile> stored;
    if (row != known.end()) {
      stored = row->second;
      known.erase(row);
    }
    // What the walk read of the file settles an unchanged one, as in a pass, with no
    // further look at it.
    if (stored && e.metadata &&
        stored->modified_at ==
            platform::timespec_to_unix(e.metadata->modified_sec,
                                       static_cast<uint32_t>(e.metadata->modified_nsec)) &&
        stored->size_bytes == e.metadata->size_bytes) {
      return true;
    }
    auto meta = target.probe(e.path, platform::LinkMode::kNoFollow);
    if (!meta.ok() || !meta->has_value() || (*meta)->kind != platform::FileKind::kRegular) {
      return true;  // gone or changed since it was listed: the next change or pass sees to it
    }
    if (stored && row_matches(*stored, **meta)) return true;
    changed.push_back(Changed{**meta, std::string(e.path), stored});
    if (writes.past_pass_rows(changed.size())) {
      left_to_pass = true;
      return false;
    }
    return true;
  };
  const platform::WalkErrorVisitor on_error = [&](const platform::WalkError& err) {
    unlisted.push_back(platform::lossy_utf8(err.path));
    if (++items > kWatcherWalkCap) {
      capped = true;
      return false;
    }
    return true;
  };
  platform::walk_directory(folder, keeps_indexed_walk_entry, on_entry, on_error);
  if (left_to_pass) {
    writes.leave_to_pass();
    return true;
  }
  for (const Changed& file : changed) {
    if (!writes.ready()) return false;
    if (!writes.listed(*root)) return true;  // removed while the walk went on
    writes.write(*root, file_row(file.path, file.meta));
    if (file.stored) {
      write_other_names(conn, writes, target, platform::lossy_utf8(file.path), *file.stored,
                        file.meta);
    }
  }
  if (capped) {
    if (target.rescan) target.rescan();
    return true;
  }
  // What is left was not met by the walk: gone, unless the walk could not have met it (below
  // an excluded or temporary name, or below a folder it could not list).
  const std::string folder_text = platform::lossy_utf8(folder);
  for (const auto& [path, file] : known) {
    const std::string_view below = std::string_view(path).substr(folder_text.size());
    if (!passes_name_rules(below, true)) continue;
    // Named again for the lambda: clang before 16 cannot capture a structured binding.
    const bool hidden = std::any_of(
        unlisted.begin(), unlisted.end(),
        [&gone = path](const std::string& u) { return platform::path_text_is_within(gone, u); });
    if (hidden) continue;
    if (!writes.ready()) return false;
    writes.remove(path);
  }
  return true;
}

bool is_root_path(const WatchTarget& target, std::string_view path) {
  return std::find(target.roots.begin(), target.roots.end(), path) != target.roots.end();
}

// Whether each root is there as a folder, looked at once per batch.
class RootPresence {
 public:
  explicit RootPresence(const WatchTarget& target) : target_(target) {}
  bool present(const std::string& root) {
    auto [it, inserted] = present_.try_emplace(root, false);
    if (inserted) {
      auto meta = target_.probe(root, platform::LinkMode::kFollow);
      it->second =
          meta.ok() && meta->has_value() && (*meta)->kind == platform::FileKind::kDirectory;
    }
    return it->second;
  }

 private:
  const WatchTarget& target_;
  std::unordered_map<std::string, bool> present_;
};

// Handles one changed path. False when the database refused a transaction.
bool handle_path(Connection& conn, ChunkedWrites& writes, const WatchTarget& target,
                 RootPresence& roots, const std::string& path) {
  // Left out as by a pass: nothing is stored for such a path, nor deleted under its lossy text.
  if (path_trouble(path) != PathTrouble::kNone) return true;
  const std::string* containing = root_containing(target.roots, path);
  if (containing == nullptr) return true;
  // Below a root that is not there (deleted with all it held, moved away, unmounted) rows stay,
  // as a pass keeps them; the root is read again when it returns.
  if (!roots.present(*containing)) return true;
  const bool is_root = is_root_path(target, path);
  // A root is followed when it is a link, as by the pass; nothing below it is.
  auto probed =
      target.probe(path, is_root ? platform::LinkMode::kFollow : platform::LinkMode::kNoFollow);
  if (!probed.ok()) return true;  // unreadable is not gone: its rows stay
  if (is_root) {
    // A root that is not there keeps its rows, as in a pass; the notifier watches for its
    // return and the status names it.
    if (!probed->has_value() || (*probed)->kind != platform::FileKind::kDirectory) return true;
    return reindex_folder(conn, writes, target, path);
  }
  if (!probed->has_value()) return remove_rows(writes, path);
  const platform::FileMeta& meta = **probed;
  switch (meta.kind) {
    case platform::FileKind::kRegular:
      return write_file(conn, writes, target, path, meta);
    case platform::FileKind::kDirectory:
      return reindex_folder(conn, writes, target, path);
    default:
      // A link or a special file: the pass indexes neither, nor anything below a link.
      return remove_rows(writes, path);
  }
}

// After a batch that wrote much, the write-ahead log holds its pages until the database file
// has them, and grows while readers keep the copy from finishing. A passive copy first takes
// most of them without keeping anyone waiting; the truncating one then has little left to copy
// while it holds other writers back, and waits for readers only briefly: a reader still busy
// after that leaves the log to the next batch or pass.
constexpr int kLogTruncateWaitMs = 250;
void shrink_log(Connection& conn) {
  (void)conn.exec("PRAGMA wal_checkpoint(PASSIVE)");
  sqlite3_busy_timeout(conn.raw(), kLogTruncateWaitMs);
  (void)checkpoint_truncate(conn);
}

}  // namespace

const std::string* root_containing(const std::vector<std::string>& roots, std::string_view path) {
  for (const auto& root : roots) {
    if (platform::path_text_is_within(path, root)) return &root;
  }
  return nullptr;
}

void handle_debounced_events(const WatchTarget& target,
                             const platform::DebounceDelivery& delivery) {
  if (!delivery.ok()) {
    // Lost events: only reading the folders again finds what they said.
    if (target.rescan) target.rescan();
    return;
  }
  std::vector<std::string> paths;
  paths.reserve(delivery.value().size());
  for (const auto& event : delivery.value()) paths.push_back(event.path);
  // In byte order a folder comes before what lies below it, so that a folder read again or
  // deleted as a whole covers the changes below it in the same batch.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  if (paths.empty()) return;

  const bool pass_before = target.shared->running.load();
  auto conn = open_index_connection(target.shared->db_path);
  if (!conn.ok()) {
    if (target.rescan) target.rescan();
    return;
  }
  if (target.on_connection) target.on_connection(*conn);
  ChunkedWrites writes(*conn, target);
  RootPresence roots(target);
  std::unordered_set<std::string> covered;  // folders read again or deleted whole
  bool refused = false;
  bool left_to_pass = false;
  for (const auto& path : paths) {
    if (platform::lies_below_any(path, covered)) continue;
    if (!handle_path(*conn, writes, target, roots, path)) {
      refused = true;
      break;
    }
    covered.insert(path);
    // The pass, asked for after every change of the batch was seen, reads all of it again.
    if (writes.past_pass_rows()) {
      left_to_pass = true;
      break;
    }
  }
  const bool changed = writes.finish();
  if (writes.rows() >= target.chunk_rows) shrink_log(*conn);
  // A batch the database refused lost its changes like lost events.
  if ((refused || writes.failed_commit() || left_to_pass) && target.rescan) target.rescan();
  if (target.again && (pass_before || target.shared->running.load())) target.again(paths);
  if (changed) target.shared->emitter.emit("index-updated", nullptr);
}

namespace {

// The notes the status shows for what cannot be watched live.
std::vector<std::string> gap_notes(const platform::WatchGaps& gaps,
                                   std::chrono::milliseconds retry) {
  std::vector<std::string> notes;
  for (const auto& root : gaps.missing_roots) notes.push_back("Folder not found: " + root);
  if (gaps.unwatched_folders > 0) {
    const std::string count = std::to_string(gaps.unwatched_folders);
    const std::string every =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(retry).count());
    const bool one = gaps.unwatched_folders == 1;
    std::string note = count + (one ? " folder is" : " folders are") + " not watched live and " +
                       (one ? "is" : "are") + " read again every " + every + " s";
    if (gaps.limit_reached) {
      note += ": " + gaps.limit_text;
    } else {
      note += one ? ": it cannot be read" : ": they cannot be read";
    }
    notes.push_back(std::move(note));
  }
  return notes;
}

}  // namespace

void start_watching(const std::shared_ptr<IndexShared>& shared) {
  std::vector<std::string> roots;
  {
    auto conn = open_index_connection(shared->db_path);
    if (!conn.ok()) {
      say("could not read folders to watch: " + conn.error_text());
      return;
    }
    auto listed = list_scan_root_paths(*conn);
    if (!listed.ok()) {
      say("could not read folders to watch: " + listed.error_text());
      return;
    }
    roots = std::move(*listed);
  }

  const WatchSettings settings = shared->watch_settings;
  platform::DebouncerOptions options;
  options.quiet = settings.quiet;
  options.retry_interval = settings.retry;
  options.hold_reading = settings.hold_reading;
  // Folders below an excluded name need no watch: the handler skips every change below them.
  options.notifier.folder_filter = [](std::string_view name) {
    return is_indexable_name(platform::lossy_utf8(name));
  };
  options.notifier.on_problem = say;
  // Held through a weak reference: the shared state owns the watcher, which owns these.
  const std::weak_ptr<IndexShared> weak = shared;
  options.on_busy = [weak](bool busy) {
    auto held = weak.lock();
    if (!held) return;
    held->watchers_busy.fetch_add(busy ? 1 : -1);
    emit_index_status(*held);
  };
  options.hold_again = [weak] {
    auto held = weak.lock();
    return held && held->running.load();
  };
  options.on_gaps = [weak, retry = settings.retry](const platform::WatchGaps& gaps) {
    auto held = weak.lock();
    if (!held) return;
    if (auto notes = held->watch_notes.lock(); notes.ok()) **notes = gap_notes(gaps, retry);
    emit_index_status(*held);
  };
  auto target = std::make_shared<WatchTarget>();
  target->roots = roots;
  target->shared = shared;
  target->rescan = [weak] {
    if (auto held = weak.lock()) request_reindex(held);
  };
  auto debouncer = platform::Debouncer::create(
      options,
      [target](const platform::DebounceDelivery& d) { handle_debounced_events(*target, d); });
  if (!debouncer.ok()) {
    say("file watching is unavailable: " + debouncer.error_text());
    return;
  }
  // Set before the first watch: nothing is delivered before there is something to watch.
  target->again = [raw = debouncer->get()](const std::vector<std::string>& paths) {
    raw->deliver_again(paths);
  };
  for (const auto& root : roots) {
    if (Status s = (*debouncer)->watch(root); !s.ok()) {
      say("could not watch " + root + ": " + s.error_text());
    }
  }

  std::unique_ptr<Watcher> fresh = std::make_unique<FolderWatcher>(std::move(*debouncer));
  std::unique_ptr<Watcher> previous;
  {
    auto guard = shared->watcher.lock();
    if (!guard.ok()) return;  // the new watcher is dropped, the old one keeps running
    previous = std::move(**guard);
  }
  // The new watcher already watches, so nothing goes unseen while none is in place. The old one
  // is stopped outside the lock (stopping waits for a batch its handler may be writing), and
  // what it still had waiting goes to the new one, which skips what lies under no root of its.
  if (previous) {
    const platform::WaitingChanges left = previous->stop();
    previous.reset();
    fresh->adopt(left);
  }
  {
    auto guard = shared->watcher.lock();
    if (!guard.ok()) return;
    previous = std::move(**guard);  // none, unless another start put one in meanwhile
    **guard = std::move(fresh);
  }
}

}  // namespace quillo::index
