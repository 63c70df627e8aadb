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
// `db`'s lock; then holds the lock to the end, through every move.
//
// The whole suggestion is checked before anything is written, and a refused one leaves
// nothing: a rename's new name must be a usable file name ("." and "..", control characters
// and names over 255 bytes are refused), a move's folder must have no ".." component and lie
// under a scan root (links resolved), and every file must be an indexed regular file; its path
// and `source_root` are the index's. Files whose path no longer exists are skipped, and so are
// the files of a move that already lie in the target folder (left as they are).
//
// Each file's history row, with its chosen target, is committed before the file moves and
// removed again when the move fails, so a crash at any point leaves every file at its original
// path or where the history says. After a recorded move the index follows as far as it can; a
// failure there does not fail the command, since the next indexing pass mends the rows.
// A stash goes into one subfolder per action (see kStashTitleBytes).
//
// No transaction spans the files: on a failure midway (its text is returned) the files moved
// before stay moved with their history rows. A history entry exists only while it lists a
// moved file: when nothing moved, no entry is left and the command fails with "No files were
// moved. They may have already been moved or removed." (when every file was skipped) or with
// the failure's text. Never replaces an existing file; when every numbered name of a target is
// taken it fails with "Could not find a free name for " and the target.
Result<OrganizationAction> execute_cleanup_suggestion(platform::PoisonMutex<index::Connection>& db,
                                                      const CleanupSuggestion& suggestion,
                                                      const std::optional<std::string>& remark,
                                                      const ExecuteEnv& env);

}  // namespace quillo::cleanup
