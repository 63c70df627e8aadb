#include "lib/index/watcher.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_set>

#include "lib/index/name_rules.h"
#include "lib/platform/dir_walker.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/unicode.h"

namespace quillo::index {

namespace {

// The watcher as the application state holds it: dropping it stops the debouncer, its thread
// and every watch.
class FolderWatcher final : public Watcher {
 public:
  explicit FolderWatcher(std::unique_ptr<platform::Debouncer> debouncer)
      : debouncer_(std::move(debouncer)) {}

 private:
  std::unique_ptr<platform::Debouncer> debouncer_;
};

void say(const std::string& line) {
  const std::string text = "Quillo: " + line + "\n";
  std::fputs(text.c_str(), stderr);
}

bool lies_in(std::string_view path, const std::string& root) {
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || path[root.size()] == '/' ||
         (!root.empty() && root.back() == '/');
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
// with rows that no pass would visit.
class ChunkedWrites {
 public:
  ChunkedWrites(Connection& conn, const WatchTarget& target) : conn_(conn), target_(target) {}
  ~ChunkedWrites() { end_chunk(); }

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

  // Counts one write or deletion; ends the transaction once it is full or has been held long
  // enough.
  void did(bool changed) {
    chunk_changed_ = chunk_changed_ || changed;
    ++rows_;
    if (rows_ >= target_.chunk_rows || target_.clock() - began_ >= target_.chunk_time) {
      end_chunk();
      pause_ = true;
    }
  }

  // Commits what is open; true when some committed transaction changed the index.
  bool finish() {
    end_chunk();
    return changed_;
  }

 private:
  void end_chunk() {
    if (!txn_) return;
    // A transaction that did not commit changed nothing the page could see.
    if (txn_->commit().ok() && chunk_changed_) changed_ = true;
    txn_.reset();
    chunk_changed_ = false;
  }

  Connection& conn_;
  const WatchTarget& target_;
  std::optional<Transaction> txn_;
  std::vector<std::string> listed_;
  size_t rows_ = 0;
  std::chrono::steady_clock::time_point began_;
  bool pause_ = false;
  bool refused_ = false;
  bool chunk_changed_ = false;
  bool changed_ = false;
};

// The first root that contains `path`, is still listed and under which the path passes the
// name rules; null when there is none. The root itself passes whatever its own name.
const std::string* writable_root(const WatchTarget& target, const ChunkedWrites& writes,
                                 std::string_view path, bool is_file) {
  for (const auto& root : target.roots) {
    if (!lies_in(path, root) || !writes.listed(root)) continue;
    const std::string_view relative = path.substr(root.size());
    if (is_file && relative.find_first_not_of('/') == std::string_view::npos) continue;
    if (passes_name_rules(relative, is_file)) return &root;
  }
  return nullptr;
}

// Takes away the rows at and below a path that no pass would hold. False when the database
// refused the transaction.
bool remove_rows(Connection& conn, ChunkedWrites& writes, const std::string& path) {
  if (!writes.ready()) return false;
  auto deleted = delete_rows_under(conn, path);
  writes.did(deleted.ok() && *deleted > 0);
  return true;
}

bool write_file(Connection& conn, ChunkedWrites& writes, const WatchTarget& target,
                const std::string& path, const platform::FileMeta& meta) {
  if (!writes.ready()) return false;
  const std::string* root = writable_root(target, writes, path, true);
  if (root == nullptr) return true;
  writes.did(index_file_with_meta(conn, path, meta, *root).ok());
  return true;
}

// Re-reads a changed folder as a pass walks a root: no link followed, excluded names pruned,
// temporary files left out, at most the cap of items. False when the database refused a
// transaction.
bool reindex_folder(Connection& conn, ChunkedWrites& writes, const WatchTarget& target,
                    const std::string& folder) {
  if (!writes.ready()) return false;
  const std::string* root = writable_root(target, writes, folder, false);
  if (root == nullptr) return true;
  bool refused = false;
  size_t items = 0;
  const platform::WalkEntryVisitor on_entry = [&](const platform::WalkEntry& e) {
    if (++items > kWatcherWalkCap) return false;
    if (!e.is_file()) return true;  // folders, links of every kind and special files
    if (!writes.ready()) {
      refused = true;
      return false;
    }
    if (!writes.listed(*root)) return false;  // removed while the walk went on
    auto meta = target.probe(e.path, platform::LinkMode::kNoFollow);
    if (!meta.ok() || !meta->has_value() || (*meta)->kind != platform::FileKind::kRegular) {
      return true;  // gone or changed since it was listed: the next change or pass sees to it
    }
    // An attempted write counts as a change: the folder changed.
    (void)index_file_with_meta(conn, e.path, **meta, *root);
    writes.did(true);
    return true;
  };
  const platform::WalkErrorVisitor on_error = [&](const platform::WalkError&) {
    return ++items <= kWatcherWalkCap;
  };
  platform::walk_directory(folder, keeps_indexed_walk_entry, on_entry, on_error);
  return !refused;
}

// Handles one changed path. False when the database refused a transaction.
bool handle_path(Connection& conn, ChunkedWrites& writes, const WatchTarget& target,
                 const std::string& path) {
  if (root_containing(target.roots, path) == nullptr) return true;
  const bool is_root =
      std::find(target.roots.begin(), target.roots.end(), path) != target.roots.end();
  // A root is followed when it is a link, as by the pass; nothing below it is.
  auto probed =
      target.probe(path, is_root ? platform::LinkMode::kFollow : platform::LinkMode::kNoFollow);
  if (!probed.ok()) return true;  // unreadable is not gone: its rows stay
  if (!probed->has_value()) return remove_rows(conn, writes, path);
  const platform::FileMeta& meta = **probed;
  switch (meta.kind) {
    case platform::FileKind::kRegular:
      return write_file(conn, writes, target, path, meta);
    case platform::FileKind::kDirectory:
      return reindex_folder(conn, writes, target, path);
    default:
      // A link or a special file: the pass indexes neither, nor anything below a link.
      return remove_rows(conn, writes, path);
  }
}

}  // namespace

const std::string* root_containing(const std::vector<std::string>& roots, std::string_view path) {
  for (const auto& root : roots) {
    if (lies_in(path, root)) return &root;
  }
  return nullptr;
}

Result<int64_t> delete_rows_under(Connection& conn, std::string_view path) {
  const std::string text = platform::lossy_utf8(path);
  std::string low = text;
  if (low.empty() || low.back() != '/') low += '/';
  // Every path below the folder lies in [folder + "/", folder + "0"): '0' follows '/' in byte
  // order. A range on the unique path index finds exactly them, letter case and the characters
  // that are wildcards elsewhere ('_', '%') included.
  std::string high = low;
  high.back() = '0';

  int64_t deleted = 0;
  if (Status s = delete_file_row(conn, text); !s.ok()) return s.error();
  deleted += sqlite3_changes64(conn.raw());
  auto stmt = conn.prepare_cached("DELETE FROM files WHERE path >= ?1 AND path < ?2");
  if (!stmt.ok()) return stmt.error();
  if (Status s = stmt->bind_text(1, low); !s.ok()) return s.error();
  if (Status s = stmt->bind_text(2, high); !s.ok()) return s.error();
  if (Status s = stmt->run(); !s.ok()) return s.error();
  deleted += sqlite3_changes64(conn.raw());
  return deleted;
}

void handle_debounced_events(const WatchTarget& target,
                             const platform::DebounceDelivery& delivery) {
  if (!delivery.ok()) return;  // lost events: the next pass repairs the index
  std::unordered_set<std::string> paths;
  for (const auto& event : delivery.value()) paths.insert(event.path);
  if (paths.empty()) return;

  auto conn = open_index_connection(target.shared->db_path);
  if (!conn.ok()) return;
  if (target.on_connection) target.on_connection(*conn);
  ChunkedWrites writes(*conn, target);
  for (const auto& path : paths) {
    if (!handle_path(*conn, writes, target, path)) break;
  }
  if (writes.finish()) target.shared->emitter.emit("index-updated", nullptr);
}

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

  platform::DebouncerOptions options;
  options.quiet = std::chrono::milliseconds(1500);
  // Folders below an excluded name need no watch: the handler skips every change below them.
  options.notifier.folder_filter = [](std::string_view name) {
    return is_indexable_name(platform::lossy_utf8(name));
  };
  options.notifier.on_problem = say;
  auto target = std::make_shared<WatchTarget>();
  target->roots = roots;
  target->shared = shared;
  auto debouncer = platform::Debouncer::create(
      options,
      [target](const platform::DebounceDelivery& d) { handle_debounced_events(*target, d); });
  if (!debouncer.ok()) {
    say("file watching is unavailable: " + debouncer.error_text());
    return;
  }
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
    **guard = std::move(fresh);
  }
  // Stopped outside the lock: stopping waits for a batch that its handler may be writing.
}

}  // namespace quillo::index
