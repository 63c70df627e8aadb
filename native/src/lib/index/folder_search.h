// Folder search: folders are not stored in the index; they are derived at query time from the
// paths of the files that the search words select, walking from each file's folder up to its
// scan root.
#pragma once

#include <vector>

#include "lib/index/records.h"
#include "lib/index/store.h"
#include "lib/platform/clock.h"
#include "lib/platform/result.h"

namespace quillo::index {

// The folders whose own lower-cased name holds every query token of the request's keywords
// and description, each with the count, total size and latest date of the candidate files
// (at most the newest 20000 that hold the tokens' phrases) in it or below it, up to the
// file's scan root. Kept only inside `folder_path` (by whole path components) and when the
// latest date lies in the request's date window. Ordered: name equal to the joined query,
// then name beginning with it, then fewer path components, then latest date descending,
// then path. At most `limit` (30 when absent, kept within 1 to 200). No tokens: an empty
// list without touching the connection. Fails with the database's message.
Result<std::vector<FolderRecord>> run_folder_search(
    Connection& conn, const SearchRequest& request,
    const platform::Clock& clock = platform::system_clock());

}  // namespace quillo::index
