// File search over the index.
//
// A file search runs in two halves: the database half narrows the index by the full-text
// phrases of the tokens, the extension list, the date window and the folder, and returns at
// most 20000 rows, newest first; the in-memory half keeps the rows in the folder that hold
// every token, scores them, orders them and cuts the list to the limit. The folder narrows the
// rows before the 20000 newest are taken, so a search in a folder sees the newest rows of that
// folder, however many newer rows lie elsewhere. Every operation works on the
// connection its caller passes and holds for the call, reads `files` and `files_fts` only, and
// fails with the database's own message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/index/query_vocabulary.h"
#include "lib/index/records.h"
#include "lib/index/store.h"
#include "lib/platform/clock.h"
#include "lib/platform/result.h"

namespace quillo::index {

// Most rows the database half of a search hands to the in-memory half.
inline constexpr int64_t kMatchingRowLimit = 20'000;

// The ranked hits of `request`, best first, at most its limit (100 when absent, kept within 1
// to 500). Type and date words of a description fill in the extensions and the rough time
// when the request names none. Times of the date window are taken from `clock`. The hits are
// those of ranking the whole candidate set; when the newest rows already decide them, only
// those rows are read.
Result<std::vector<FileRecord>> run_file_search(
    Connection& conn, const SearchRequest& request,
    const platform::Clock& clock = platform::system_clock());

}  // namespace quillo::index
