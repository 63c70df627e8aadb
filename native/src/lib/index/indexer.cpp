#include "lib/index/indexer.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/platform/clock.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/free_memory.h"

namespace quillo::index {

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
  auto progress_at = std::chrono::steady_clock::now();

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

void index_sync_worker(const std::shared_ptr<IndexShared>& shared, const PassOptions& options) {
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
      if (!take_over && guard.ok()) finish_index_status(**guard);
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
