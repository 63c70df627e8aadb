// The reads of the index that the commands and the assistant answer with directly: the newest
// rows, the totals, rows by path and the list of extensions. Each reads on the caller's
// connection and fails with the database's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/index/database.h"
#include "lib/index/records.h"
#include "lib/platform/result.h"

namespace quillo::index {

// The `limit` newest rows, in the search's row order (by modified_at, else created_at, else
// indexed_at, newest first; ties by the rest of the order).
Result<std::vector<FileRecord>> read_newest_file_rows(Connection& conn, int64_t limit);

// The 20,000 most recently changed files: read_newest_file_rows at kRecentCandidateLimit.
Result<std::vector<FileRecord>> recent_file_candidates(Connection& conn);
inline constexpr int64_t kRecentCandidateLimit = 20'000;

// Totals of the index; on an empty database counts 0, latest_indexed_at absent, size 0.
Result<DashboardStats> query_dashboard_stats(Connection& conn);

// The records of the first 200 paths, in list order, each looked up by exact text; a path
// without a row is skipped, one given twice yields its record twice.
Result<std::vector<FileRecord>> query_files_by_paths(Connection& conn,
                                                     const std::vector<std::string>& paths);
inline constexpr size_t kPathLookupLimit = 200;

// The distinct non-empty extensions, most frequent first, ties in byte order, at most 80.
Result<std::vector<std::string>> query_file_extensions(Connection& conn);

}  // namespace quillo::index
