// The scan roots (the folders the index covers) and the removal of a root's rows: a root's rows
// are those stored under exactly its path text in `source_root`. Every operation works on the
// caller's connection and fails with the database's message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/index/database.h"
#include "lib/index/records.h"
#include "lib/platform/result.h"

namespace quillo::index {

// The roots' paths, oldest first.
Result<std::vector<std::string>> list_scan_root_paths(Connection& conn);
// The texts the rows are stored under as source_root, each once in byte order, but for the
// empty text: one seek of the source_root index each, a handful however many rows there are.
Result<std::vector<std::string>> row_roots(Connection& conn);
// Deletes every file whose source_root is not the path of a scan root: inside the caller's
// transaction at once, outside one in the bounded steps of delete_rows_of_removed_root, each
// root checked again under the write lock. Returns the number of rows deleted.
Result<int64_t> delete_rows_of_unlisted_roots(Connection& conn);
// Every root, the most recently added first.
Result<std::vector<ScanRoot>> query_scan_roots(Connection& conn);
// Adds a root; a path that is already a root leaves its row (id, added_at) as it is.
Status insert_scan_root(Connection& conn, std::string_view path_text, int64_t added_at);
// Removes one root and every file stored under exactly its path text, all or nothing: the
// deletes run in one transaction (or inside the caller's, when one is open). A file that also
// lies below a root that stays is not deleted but handed to that root (the newest one, when
// several hold it), unless a pass over that root would never reach it for a folder name on the
// way. Answers the removed root's path; an unknown id deletes nothing and answers none.
Result<std::optional<std::string>> delete_scan_root(Connection& conn, int64_t id);

// Removes one root as the command does, in write steps that each hold the write lock briefly:
// first the rows that a root nested in it (or holding it) takes are handed over, at most
// `step_rows` in each transaction; then the root leaves the list and hands over what was written
// meanwhile, as delete_scan_root does, in one short transaction; then its rows go, at most
// `step_rows` in each transaction of their own.
// When more rows go than stay and at most `rewrite_rows` stay, the table is instead emptied and
// those rows written back, in one step bounded by their number. Searches on other connections
// meanwhile see the rows that are still there. A failure after the first step answers its text
// and leaves rows of no listed root, which the next pass deletes, as it does those of a removal
// cut short by a crash.
inline constexpr int64_t kRemovalStepRows = 2'000;
inline constexpr int64_t kRemovalRewriteRows = 25'000;
Result<std::optional<std::string>> remove_scan_root_in_steps(
    Connection& conn, int64_t id, int64_t step_rows = kRemovalStepRows,
    int64_t rewrite_rows = kRemovalRewriteRows);

// Deletes the rows stored under exactly `root` while no scan root has that path text (rows a
// pass or the watcher wrote for a root just removed). Inside the caller's transaction they go
// at once; outside one, in the steps of remove_scan_root_in_steps.
Status delete_rows_of_removed_root(Connection& conn, std::string_view root);

}  // namespace quillo::index
