// Moves begun and perhaps not finished. Before a file of a clean-up or an undo moves, a row
// here names its history row and the identity of the file that is moving; the row goes when
// the move is known done. What a crash leaves here is how the next run tells the surplus
// half of its own interrupted copy from a file somebody else put at the same place.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/cleanup/file_moves.h"
#include "lib/index/store.h"
#include "lib/platform/poison_mutex.h"
#include "lib/platform/result.h"

namespace quillo::cleanup {

// Held by every clean-up and undo from start to end, settling included, so they never overlap
// while each lets go of the database lock during its moves: within this process, and across
// every process of this program using the same database (an advisory lock on a file beside
// it). Released when destroyed.
class CleanupTurn {
 public:
  CleanupTurn(CleanupTurn&& other) noexcept;
  CleanupTurn& operator=(CleanupTurn&&) = delete;
  CleanupTurn(const CleanupTurn&) = delete;
  CleanupTurn& operator=(const CleanupTurn&) = delete;
  ~CleanupTurn();

 private:
  friend Result<CleanupTurn> take_cleanup_turn(platform::PoisonMutex<index::Connection>& db);
  explicit CleanupTurn(std::unique_lock<std::mutex> in_process)
      : in_process_(std::move(in_process)) {}
  std::unique_lock<std::mutex> in_process_;
  int fd_ = -1;
};

// Waits for the turn. Fails with the poisoned lock's text, or with "Could not take the
// clean-up lock: " and the system's text when the lock file cannot be opened.
Result<CleanupTurn> take_cleanup_turn(platform::PoisonMutex<index::Connection>& db);

// Notes that the file `source` of history row `file_id` is about to move (replacing an older
// note of that row).
Status journal_begin(index::Connection& conn, int64_t file_id, const FileId& source);
// Forgets the note of `file_id`.
Status journal_end(index::Connection& conn, int64_t file_id);

// One move a run began and did not see through, with the history row it belongs to.
struct BegunMove {
  int64_t file_id = 0;
  int64_t action_id = 0;
  std::string original_path;
  std::string new_path;
  FileId source;
};
// Every begun move; `action_id` 0 for all of them, else only that entry's.
Result<std::vector<BegunMove>> begun_moves(index::Connection& conn, int64_t action_id = 0);

// What a path of a begun move holds: the regular file reached through no link at all, when
// `path` holds one.
std::optional<FileId> plain_file_at(const std::string& path);

// True when, of `home` and `away`, one is the very file that was moving (`source`) and the other
// a different regular file with the same bytes: what a copy across volumes leaves when it
// stops between placing the copy and removing the file it came from.
bool copy_left_by_move(const std::string& home, const std::string& away, const FileId& source);

// Settles what runs before this one left half done, so nothing is doubled when the same
// files are cleaned up again: a row whose file is still at home and not at its new path is no
// move and goes (with an entry it leaves without rows); a row whose copy stands at both places
// is finished by removing the file the copy came from; a finished move only loses its note.
// Anything else stays for an undo to judge. Needs the clean-up turn held.
Status settle_begun_moves(index::Connection& conn, FileOps& files);

}  // namespace quillo::cleanup
