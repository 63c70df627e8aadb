#include "lib/commands/watching.h"

#include "lib/index/indexer.h"
#include "lib/index/watcher.h"

namespace quillo::commands {
namespace {

// Counts a request. True when no rebuild runs: the caller then runs them.
bool ask(index::IndexShared::WatcherRebuilds& r, uint64_t& mine) {
  std::lock_guard lock(r.mutex);
  mine = ++r.asked;
  const bool run = !r.running;
  r.running = true;
  return run;
}

// Rebuilds until no request came in during the last rebuild.
void run_rebuilds(const std::shared_ptr<index::IndexShared>& shared) {
  index::IndexShared::WatcherRebuilds& r = shared->rebuilds;
  for (;;) {
    uint64_t covered = 0;
    {
      std::lock_guard lock(r.mutex);
      covered = r.asked;
    }
    // The roots are read inside, after every request counted in `covered` made its change.
    index::start_watching(shared);
    std::lock_guard lock(r.mutex);
    r.done = covered;
    r.done_changed.notify_all();
    if (r.asked == covered) {
      r.running = false;
      return;
    }
  }
}

}  // namespace

void rebuild_watcher(const std::shared_ptr<index::IndexShared>& shared) {
  index::IndexShared::WatcherRebuilds& r = shared->rebuilds;
  uint64_t mine = 0;
  if (ask(r, mine)) run_rebuilds(shared);
  std::unique_lock lock(r.mutex);
  r.done_changed.wait(lock, [&] { return r.done >= mine; });
}

void rebuild_watcher_in_background(const std::shared_ptr<index::IndexShared>& shared) {
  uint64_t mine = 0;
  if (!ask(shared->rebuilds, mine)) return;
  if (!index::start_detached_thread([shared] { run_rebuilds(shared); }).ok()) {
    run_rebuilds(shared);
  }
}

}  // namespace quillo::commands
