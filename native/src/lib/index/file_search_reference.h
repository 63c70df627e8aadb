// The database half of a file search as one plain statement: the reference the faster reads
// are checked against, and what they fall back to when the search indexes are missing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/index/file_search.h"

namespace quillo::index::detail {

// The database half as one plain statement, sorting every match: the reference that the
// faster reading of query_matching_files must agree with row for row. With a folder (a text
// without trailing separators) it also requires the path to begin with the folder and a
// separator, which every row that in_folder keeps does.
Result<std::vector<FileRecord>> query_matching_files_by_statement(
    Connection& conn, const std::vector<std::string>& tokens,
    const std::vector<std::string>& extensions, const DateWindow& window,
    const std::optional<std::string>& folder = std::nullopt);

}  // namespace quillo::index::detail
