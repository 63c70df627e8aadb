#include "lib/index/indexer.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "lib/index/name_rules.h"
#include "lib/index/records_json.h"
#include "lib/platform/clock.h"
#include "lib/platform/dir_walker.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/filetime.h"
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

void set_checked_files(app::IndexShared& shared, uint64_t count) {
  if (auto guard = shared.status.lock(); guard.ok()) (*guard)->checked_files = count;
}

// The folders whose listing failed during a walk: what lies below them was not seen, which says
// nothing about whether it is still there.
class UnlistedFolders {
 public:
  void add(std::string_view folder) { folders_.emplace(folder); }
  bool empty() const { return folders_.empty(); }
  bool covers(std::string_view path) const {
    if (folders_.empty()) return false;
    for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      if (folders_.count(std::string(path.substr(0, slash)))) return true;
    }
    return folders_.count(std::string(path)) != 0;
  }

 private:
  std::unordered_set<std::string> folders_;
};

// Deletes the rows of files that are gone, in one transaction.
void delete_stale_rows(app::IndexShared& shared, Connection& conn,
                       const std::vector<std::string>& stale) {
  if (stale.empty()) return;
  auto txn = Transaction::begin(conn, TransactionKind::kDeferred);
  const std::string failure_context =
      "Could not remove the rows of " + std::to_string(stale.size()) + " vanished files: ";
  if (!txn.ok()) {
    push_index_error(shared, failure_context + txn.error_text());
    return;
  }
  for (const auto& path : stale) {
    // A row that cannot be deleted now is found stale again by the next pass.
    (void)delete_file_row(conn, path);
  }
  if (Status s = txn->commit(); !s.ok()) push_index_error(shared, failure_context + s.error_text());
}

// Walks one root and brings its rows up to date. Returns false when the file limit stopped it.
// `counter` counts over all roots of the pass.
Result<bool> sync_root(app::IndexShared& shared, Connection& conn, const std::string& root,
                       const PassOptions& options, uint64_t& counter,
                       SteadyClock::time_point& progress_at) {
  auto known_result = read_known_files(conn, root);
  if (!known_result.ok()) return known_result.error();
  const KnownFiles& known = *known_result;

  SeenPaths seen;
  seen.reserve(known.size());
  std::vector<std::string> batch;
  batch.reserve(options.batch_size);
  UnlistedFolders unlisted;
  bool stopped = false;
  std::string key;

  const platform::WalkFilter filter = [](const platform::WalkEntry& e) {
    // The root is walked whatever its own name; below it, excluded names prune their subtrees.
    return e.depth == 0 || is_indexable_entry(e.path);
  };
  const platform::WalkEntryVisitor on_entry = [&](const platform::WalkEntry& e) {
    if (!e.is_file()) return true;  // folders, links of every kind and special files
    if (is_temporary_name(e.path)) return true;
    ++counter;
    if (counter > options.file_limit) {
      push_index_error(shared, stop_text(options.file_limit));
      stopped = true;
      return false;
    }
    key = platform::is_valid_utf8(e.path) ? std::string(e.path) : platform::lossy_utf8(e.path);
    bool changed = true;
    if (auto it = known.find(key); it != known.end()) {
      seen.insert(std::string_view(it->first));
      if (e.metadata) {
        const auto modified =
            platform::timespec_to_unix(e.metadata->modified_sec,
                                       static_cast<uint32_t>(e.metadata->modified_nsec));
        changed = modified != it->second.modified_at ||
                  e.metadata->size_bytes != it->second.size_bytes;
      }
    }
    if (changed) {
      batch.emplace_back(e.path);
      if (batch.size() >= options.batch_size) {
        write_file_batch(shared, conn, batch, root);
        batch.clear();
      }
    }
    const auto now = SteadyClock::now();
    if (now - progress_at > kProgressInterval) {
      set_checked_files(shared, counter);
      emit_index_status(shared);
      progress_at = now;
    }
    return true;
  };
  const platform::WalkErrorVisitor on_error = [&](const platform::WalkError& err) {
    push_index_error(shared, err.text);
    unlisted.add(err.path);
    return true;
  };
  platform::walk_directory(root, filter, on_entry, on_error);
  write_file_batch(shared, conn, batch, root);
  if (stopped) return false;

  std::vector<std::string> stale = find_stale_paths(known, seen);
  if (!unlisted.empty()) {
    std::erase_if(stale, [&](const std::string& path) { return unlisted.covers(path); });
  }
  delete_stale_rows(shared, conn, stale);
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

void request_reindex(const std::shared_ptr<app::IndexShared>& shared) {
  request_reindex(shared, PassOptions{}, start_detached_thread);
}

void request_reindex(const std::shared_ptr<app::IndexShared>& shared, const PassOptions& options,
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

IndexStatus snapshot_index_status(app::IndexShared& shared) {
  auto guard = shared.status.lock();
  if (!guard.ok()) return IndexStatus{};
  return **guard;
}

void emit_index_status(app::IndexShared& shared) {
  auto guard = shared.status.lock();
  if (!guard.ok()) return;
  // Kept locked while handing over: the emitter only posts, so this never waits on the page.
  shared.emitter.emit("index-status", index_status_event_payload(**guard));
}

void push_index_error(app::IndexShared& shared, std::string text) {
  if (auto guard = shared.status.lock(); guard.ok()) append_error(**guard, std::move(text));
}

void finish_index_status(app::IndexShared& shared) {
  auto guard = shared.status.lock();
  if (!guard.ok()) return;
  IndexStatus& status = **guard;
  status.indexing = false;
  status.current_folder.reset();
  if (status.errors.size() > kErrorListSize) {
    status.errors.erase(status.errors.begin(),
                        status.errors.end() - static_cast<std::ptrdiff_t>(kErrorListSize));
  }
}

bool write_file_batch(app::IndexShared& shared, Connection& conn,
                      const std::vector<std::string>& paths, std::string_view source_root) {
  if (paths.empty()) return true;
  const std::string failure_context = "Could not save " + std::to_string(paths.size()) + " files: ";
  auto txn = Transaction::begin(conn, TransactionKind::kDeferred);
  if (!txn.ok()) {
    // Those files are found changed again by the next pass; the user learns why meanwhile.
    push_index_error(shared, failure_context + txn.error_text());
    return false;
  }
  for (const auto& path : paths) {
    if (Status s = index_file(conn, path, source_root); !s.ok()) {
      push_index_error(shared, platform::lossy_utf8(path) + ": " + s.error_text());
    }
  }
  if (Status s = txn->commit(); !s.ok()) {
    push_index_error(shared, failure_context + s.error_text());
    return false;
  }
  return true;
}

std::vector<std::string> find_stale_paths(const KnownFiles& known, const SeenPaths& seen) {
  std::vector<std::string> stale;
  for (const auto& [path, file] : known) {
    if (!seen.count(path)) stale.push_back(path);
  }
  return stale;
}

Status sync_all_roots(app::IndexShared& shared, const PassOptions& options) {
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
  for (const auto& root : *roots) {
    if (auto guard = shared.status.lock(); guard.ok()) (*guard)->current_folder = root;
    auto meta = platform::read_file_meta(root);  // a link to a folder counts as a folder
    if (!meta.ok() || meta->kind != platform::FileKind::kDirectory) {
      push_index_error(shared, "Folder not found: " + root);
      continue;  // its rows stay
    }
    auto finished = sync_root(shared, *conn, root, options, counter, progress_at);
    if (!finished.ok()) return finished.error();
    if (!*finished) break;  // the file limit: no further root is taken up
  }

  if (auto guard = shared.status.lock(); guard.ok()) {
    (*guard)->checked_files = counter;
    (*guard)->last_completed_at = platform::unix_now();
  }
  return {};
}

void index_sync_worker(std::shared_ptr<app::IndexShared> shared, PassOptions options) {
  for (;;) {
    shared->rerun.exchange(false);
    if (Status s = sync_all_roots(*shared, options); !s.ok()) {
      push_index_error(*shared, s.error_text());
    }
    if (shared->rerun.load()) continue;
    if (options.on_hand_over) options.on_hand_over(HandOver::kWorkerLeaving);
    shared->running.exchange(false);
    // A request may have found `running` still set after our last look at `rerun`; it has set
    // `rerun` by now or will test `running` again itself. Take the pass over only when nobody
    // else has claimed `running` in between.
    if (shared->rerun.load() && !shared->running.exchange(true)) continue;
    if (options.on_hand_over) options.on_hand_over(HandOver::kWorkerLeft);
    break;
  }
  finish_index_status(*shared);
  emit_index_status(*shared);
  shared->emitter.emit("index-updated", nullptr);
}

}  // namespace quillo::index
