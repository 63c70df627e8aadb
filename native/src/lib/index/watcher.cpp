#include "lib/index/watcher.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "lib/index/name_rules.h"
#include "lib/platform/dir_walker.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/unicode.h"

namespace quillo::index {

namespace {

// The watcher as the application state holds it: dropping it stops the debouncer, its thread
// and every watch.
class FolderWatcher final : public app::Watcher {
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

// True when some component of `relative` before its last one is an excluded name.
bool below_excluded_folder(std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  for (auto slash = relative.find('/'); slash != std::string_view::npos;
       slash = relative.find('/')) {
    if (!is_indexable_name(platform::lossy_utf8(relative.substr(0, slash)))) return true;
    relative.remove_prefix(slash + 1);
  }
  return false;
}

// Re-reads a changed folder: every file of the filtered walk, at most the cap of items.
// Returns whether anything was written (attempted writes count: the folder changed).
bool reindex_folder(Connection& conn, const std::string& folder, const std::string& root) {
  bool changed = false;
  size_t items = 0;
  const platform::WalkFilter filter = [](const platform::WalkEntry& e) {
    // Applied to the folder itself too: a folder with an excluded name yields nothing.
    return is_indexable_entry(e.path);
  };
  const platform::WalkEntryVisitor on_entry = [&](const platform::WalkEntry& e) {
    if (++items > kWatcherWalkCap) return false;
    if (!e.is_file() || is_temporary_name(e.path)) return true;
    (void)index_file(conn, e.path, root);  // a failure is repaired by the next pass
    changed = true;
    return true;
  };
  const platform::WalkErrorVisitor on_error = [&](const platform::WalkError&) {
    return ++items <= kWatcherWalkCap;
  };
  platform::walk_directory(folder, filter, on_entry, on_error);
  return changed;
}

}  // namespace

const std::string* root_containing(const std::vector<std::string>& roots, std::string_view path) {
  for (const auto& root : roots) {
    if (!path.starts_with(root)) continue;
    if (path.size() == root.size() || path[root.size()] == '/' ||
        (!root.empty() && root.back() == '/')) {
      return &root;
    }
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
  auto txn = Transaction::begin(*conn, TransactionKind::kDeferred);
  if (!txn.ok()) return;

  bool changed = false;
  for (const auto& path : paths) {
    const std::string* root = root_containing(target.roots, path);
    if (root == nullptr) continue;
    if (below_excluded_folder(std::string_view(path).substr(root->size()))) continue;
    if (is_temporary_name(path)) continue;

    auto meta = platform::read_file_meta(path);  // links are followed here
    if (meta.ok() && meta->kind == platform::FileKind::kRegular) {
      if (index_file(*conn, path, *root).ok()) changed = true;
    } else if (meta.ok() && meta->kind == platform::FileKind::kDirectory) {
      if (reindex_folder(*conn, path, *root)) changed = true;
    } else if (!meta.ok()) {
      auto deleted = delete_rows_under(*conn, path);
      if (deleted.ok() && *deleted > 0) changed = true;
    }
  }
  // A batch that did not commit changed nothing the page could see.
  if (!txn->commit().ok()) return;
  if (changed) target.shared->emitter.emit("index-updated", nullptr);
}

void start_watching(const std::shared_ptr<app::IndexShared>& shared) {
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

  std::unique_ptr<app::Watcher> fresh = std::make_unique<FolderWatcher>(std::move(*debouncer));
  std::unique_ptr<app::Watcher> previous;
  {
    auto guard = shared->watcher.lock();
    if (!guard.ok()) return;  // the new watcher is dropped, the old one keeps running
    previous = std::move(**guard);
    **guard = std::move(fresh);
  }
  // Stopped outside the lock: stopping waits for a batch that its handler may be writing.
}

}  // namespace quillo::index
