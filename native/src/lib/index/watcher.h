// The folder watcher: keeps the index current between passes from file-system changes.
//
// Every scan root is watched recursively through the debouncer (1.5 s quiet time), whose reading
// thread drains the system's events while its delivery thread hands each batch of settled paths
// to the handler, on a connection of its own: changed files are written unless their row already
// says the same, changed folders re-read (at most 50000 items each) and only what differs from
// the index written (new, changed and gone rows), vanished paths deleted with everything below
// them. What the handler cannot know (events the system lost, changes past the debouncer's
// bound, a batch the database refused, a folder past the cap) starts a pass over the roots, and
// so does a batch with more rows to write than a pass writes row by row.
// Folders that get no watch and roots that vanish are looked at again periodically; a vanished
// root keeps its rows and is named in the status until it is back. Changes still waiting when
// the watcher is rebuilt go to the new one. While changes wait, the status says indexing. The
// watcher writes only what a pass would write: links are neither followed nor indexed, and
// every path it writes or walks passes the pass's name rules. A batch that changed the index
// sends "index-updated".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/index/index_shared.h"
#include "lib/index/indexer.h"
#include "lib/index/store.h"
#include "lib/platform/debouncer.h"
#include "lib/platform/file_meta.h"

namespace quillo::index {

inline constexpr size_t kWatcherWalkCap = 50'000;
// A batch is written in transactions of at most this many rows, or held this long, with a
// pause between two of them long enough for a waiting writer's next retry to find the database
// free: another writer waits a fraction of a second, not the whole of a large burst.
inline constexpr size_t kWatcherChunkRows = 4'000;
inline constexpr std::chrono::milliseconds kWatcherChunkTime{250};
inline constexpr std::chrono::milliseconds kWatcherChunkPause{100};

// How the handler reads a changed path: as platform::probe_file_meta does (absent when gone, a
// failure when it cannot be read). Tests put a file layer with injected failures here.
using EntryProbe = std::function<Result<std::optional<platform::FileMeta>>(std::string_view path,
                                                                           platform::LinkMode)>;

// What the change handler is built with; fixed for the watcher's life.
struct WatchTarget {
  std::vector<std::string> roots;  // as listed when the watcher was built, oldest first
  std::shared_ptr<IndexShared> shared;
  // Called with each batch's connection right after it is opened, before any other use.
  std::function<void(Connection&)> on_connection;
  EntryProbe probe = [](std::string_view path, platform::LinkMode mode) {
    return platform::probe_file_meta(path, mode);
  };
  // Asked for when the handler cannot know what changed (lost events, a batch the database
  // refused, a folder too large to read in one batch): reads the roots again. Empty: nothing.
  std::function<void()> rescan;
  // Hands paths back to be handled again once no pass runs (Debouncer::deliver_again). A pass
  // writes rows from what its walk read seconds before; a change the handler wrote meanwhile
  // may be overwritten by that older row, so paths handled while a pass ran are handled again
  // after it. Empty: nothing.
  std::function<void(const std::vector<std::string>& paths)> again;
  // A batch that would write at least this many rows, and at least an eighth of the rows the
  // index holds, is left to a pass (through `rescan`, when there is one): the pass writes so
  // many as a bulk load, several times faster than rows written with the indexes kept in step.
  size_t pass_rows = kBulkRows;
  size_t chunk_rows = kWatcherChunkRows;
  std::chrono::milliseconds chunk_time = kWatcherChunkTime;
  std::chrono::milliseconds chunk_pause = kWatcherChunkPause;
  // What a transaction's held time is read from; tests put a clock of their own here.
  std::function<std::chrono::steady_clock::time_point()> clock = [] {
    return std::chrono::steady_clock::now();
  };
};

// Builds a watcher over the current roots (with IndexShared::watch_settings) and puts it in
// place of the previous one, taking over the changes that one still had waiting. Problems are
// written to standard error ("Quillo: ..." lines), and what cannot be watched live is kept in
// IndexShared::watch_notes for the status; on failure the previous watcher stays in place.
void start_watching(const std::shared_ptr<IndexShared>& shared);

// Handles one delivery of the debouncer (see the file comment). A delivered error asks for a
// rescan (WatchTarget::rescan), as does a batch the database refused.
// A path is written or walked under the first of the roots that contains it, is still listed
// in the database (read inside the writing transaction) and under which it passes the name
// rules; a root is walked whatever its own name, as by the pass. A path that is gone, or is now
// a link or a special file, loses its row and every row below it; one whose metadata cannot be
// read for another reason (access denied, an I/O error) keeps them, and so does every path below
// a root that is not there. Paths outside every root are skipped. "index-updated" is
// sent only when the batch changed something and a commit holding that change succeeded.
void handle_debounced_events(const WatchTarget& target, const platform::DebounceDelivery& delivery);

// The first of `roots` that `path` lies in, comparing whole components exactly; null if none.
const std::string* root_containing(const std::vector<std::string>& roots, std::string_view path);

}  // namespace quillo::index
