// Carrying out one clean-up suggestion: each file still present is moved into a folder,
// renamed in its folder or stashed into the data folder's "Quillo Stash"; one history entry
// records every moved file and the index follows each move.
#pragma once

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

// What the executor reaches outside the database.
struct ExecuteEnv {
  // The application's data folder, or the lookup's failure text; asked once per stashed file.
  std::function<Result<std::string>()> data_folder;
  FileOps* files = &system_file_ops();
  const platform::Clock* clock = &platform::system_clock();
};

// Executes `suggestion` with `remark` stored beside it. Refuses an empty `files` before taking
// `db`'s lock; then holds the lock to the end, through every move. Files whose path no longer
// exists are skipped. No transaction: on a failure midway (its text is returned) the files
// moved before stay moved with their history rows and index changes, and the entry stays.
// Fails with "No files were moved. They may have already been moved or removed." (and the
// entry is removed again) when every file was skipped. Never replaces an existing file; when
// every numbered name of a target is taken it fails with "Could not find a free name for "
// and the target. When the history row of a moved file cannot be written the file is moved
// back to where it was, so no file is left where the history cannot find it.
Result<OrganizationAction> execute_cleanup_suggestion(platform::PoisonMutex<index::Connection>& db,
                                                      const CleanupSuggestion& suggestion,
                                                      const std::optional<std::string>& remark,
                                                      const ExecuteEnv& env);

}  // namespace quillo::cleanup
