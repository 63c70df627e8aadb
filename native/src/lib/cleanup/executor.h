// Carrying out one clean-up suggestion: each file still present is moved into a folder,
// renamed in its folder or stashed into the data folder's "Quillo Stash"; one history entry
// records every moved file and the index follows each move.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/cleanup/file_moves.h"
#include "lib/cleanup/records.h"
#include "lib/index/store.h"
#include "lib/platform/clock.h"
#include "lib/platform/poison_mutex.h"
#include "lib/platform/result.h"

namespace quillo::cleanup {

inline constexpr std::string_view kStashFolderName = "Quillo Stash";

// "stash", "archive" and "delete" (trimmed, lower-cased) give "stash"; "rename" gives
// "rename"; every other word, the empty one included, gives "move".
std::string normalize_action(std::string_view action);

// The stash subfolder's name is the action's Unix time, a hyphen and the cleaned title cut to
// at most this many bytes on a character boundary, so it stays well inside the 255-byte name
// limit of common file systems (and the 143 of encrypted home folders) whatever the title.
inline constexpr size_t kStashTitleBytes = 100;

// What the executor reaches outside the database.
struct ExecuteEnv {
  // The application's data folder, or the lookup's failure text; asked once per stash.
  std::function<Result<std::string>()> data_folder;
  FileOps* files = &system_file_ops();
  const platform::Clock* clock = &platform::system_clock();
};

// Executes `suggestion` with `remark` stored beside it. Refuses an empty `files` before taking
// `db`'s lock. Clean-ups and undos take turns, in this process and across processes on the
// same database (take_cleanup_turn); `db`'s lock is
// held while the database is read or written, not while files move, so other commands go on.
//
// Moves that a stopped run left half done are settled first (settle_begun_moves), so the same
// suggestion again never doubles a file. The whole suggestion is then checked before anything
// is written, and a refused one leaves nothing: a rename's new name must be a usable file name
// ("." and "..", control characters and names over 255 bytes are refused), a move's folder
// must have no ".." component and lie under a scan root (links resolved), a target folder must
// be valid UTF-8 so the history names it exactly, and every file must be an indexed regular
// file; its path and `source_root` are the index's. Files whose path no longer exists are
// skipped, and so are the files of a move that already lie in the target folder.
//
// Every file's history row, with its chosen target, and a note that its move has begun are
// committed in one durable transaction before any file moves, so a crash at any point leaves
// every file at its original path or where the history says; a row whose file is still at
// home counts as not moved. Only the regular file that was checked moves (same device and
// inode, its last component not followed), and no step that places a file follows a link, so a
// path swapped meanwhile fails the move instead of leading it elsewhere. Names of one file stay
// one file. Finished moves are written back in batches: their notes go and the index follows
// as far as it can; a failure there does not fail the command, since the next indexing pass
// mends the rows. A stash goes into one subfolder per action (see kStashTitleBytes).
//
// On a failure midway (its text is returned) the files moved before stay moved with their
// history rows; the rows of files not moved go. A history entry exists only while it lists a
// moved file: when nothing moved, no entry is left and the command fails with "No files were
// moved. They may have already been moved or removed." (when every file was skipped) or with
// the failure's text. Never replaces an existing file; when every numbered name of a target is
// taken it fails with "Could not find a free name for " and the target.
Result<OrganizationAction> execute_cleanup_suggestion(platform::PoisonMutex<index::Connection>& db,
                                                      const CleanupSuggestion& suggestion,
                                                      const std::optional<std::string>& remark,
                                                      const ExecuteEnv& env);

}  // namespace quillo::cleanup
