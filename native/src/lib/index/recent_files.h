// The newest files of the index, for the list of recent files: newest first, in the whole
// index or in one folder. Works on the connection its caller passes and holds for the call,
// and fails with the database's own message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/index/records.h"
#include "lib/index/store.h"
#include "lib/platform/result.h"

namespace quillo::index {

// The newest files, newest first: reads five times the limit (at least 1, at most 1000
// rows), keeps those in the folder and returns at most the limit (kept within 1 to 500). With
// a folder (trailing separators and surrounding blanks trimmed), the rows read are the newest
// of that folder, so it yields as many of its files as the limit allows.
Result<std::vector<FileRecord>> query_recent_files(Connection& conn, int64_t limit,
                                                   const std::optional<std::string>& folder);

}  // namespace quillo::index
