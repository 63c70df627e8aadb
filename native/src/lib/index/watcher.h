// The folder watcher: keeps the index current between passes from file-system changes.
//
// Every scan root is watched recursively through the debouncer (1.5 s quiet time); each batch
// of settled paths is handled in one transaction on a connection of its own: changed files are
// written, changed folders re-read (at most 50000 items each), vanished paths deleted with
// everything below them. A batch that changed the index sends "index-updated".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app/state.h"
#include "lib/index/store.h"
#include "lib/platform/debouncer.h"

namespace quillo::index {

inline constexpr size_t kWatcherWalkCap = 50'000;

// What the change handler is built with; fixed for the watcher's life.
struct WatchTarget {
  std::vector<std::string> roots;  // as listed when the watcher was built, oldest first
  std::shared_ptr<app::IndexShared> shared;
  // Called with each batch's connection right after it is opened, before any other use.
  std::function<void(Connection&)> on_connection;
};

// Builds a watcher over the current roots and puts it in place of the previous one. Problems
// are only written to standard error ("Quillo: ..." lines); on failure the previous watcher
// stays in place.
void start_watching(const std::shared_ptr<app::IndexShared>& shared);

// Handles one delivery of the debouncer (see the file comment). A delivered error is ignored.
// Paths outside every root, below an excluded folder or with a temporary name are skipped.
// Failures are not reported: the next pass repairs the index. "index-updated" is sent only
// when the batch changed something and its commit succeeded.
void handle_debounced_events(const WatchTarget& target, const platform::DebounceDelivery& delivery);

// The first of `roots` that `path` lies in, comparing whole components exactly; null if none.
const std::string* root_containing(const std::vector<std::string>& roots, std::string_view path);

// Deletes the row of `path` and the rows of every path below it (exact, case-sensitive text,
// found through the path index). Returns the number of rows deleted.
Result<int64_t> delete_rows_under(Connection& conn, std::string_view path);

}  // namespace quillo::index
