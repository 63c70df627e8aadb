// File search and recent files over the index.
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

// The request's `extensions` in order, then its `extension`: each trimmed of white space,
// stripped of leading dots and lower-cased; empty entries and repeats dropped.
std::vector<std::string> requested_extensions(const SearchRequest& request);

// The newest rows (by modified_at, else created_at, else indexed_at; rows equal in that by
// modified_at, created_at, name and id, each descending, absent times last)
// that hold every phrase of the tokens (tokens shorter than 3 characters add no condition),
// whose extension is in the list (any when empty) and whose record date lies in the window.
// At most kMatchingRowLimit rows. No partial list on failure.
Result<std::vector<FileRecord>> query_matching_files(Connection& conn,
                                                     const std::vector<std::string>& tokens,
                                                     const std::vector<std::string>& extensions,
                                                     const DateWindow& window);

// The records that pass the extension, folder, window and token tests, order kept.
std::vector<FileRecord> retain_search_matches(std::vector<FileRecord> records,
                                              const std::vector<std::string>& extensions,
                                              const std::optional<std::string>& folder,
                                              const DateWindow& window,
                                              const std::vector<std::string>& tokens);

// The records in the folder (all of them when none is given), order kept.
std::vector<FileRecord> retain_recent_matches(std::vector<FileRecord> records,
                                              const std::optional<std::string>& folder);

// Per token: +100 when the lower-cased name equals it, else +40 when the name holds it, else
// +15 when the lower-cased path holds it. Per hit: +25 when the list is not empty and holds the
// extension, +20 when the record date lies in the window.
int64_t score_result(const FileRecord& record, const std::vector<std::string>& tokens,
                     const std::vector<std::string>& extensions, const DateWindow& window);

struct ScoredHit {
  FileRecord record;
  int64_t score = 0;
};

// True when `a` ranks before `b`: a higher score, then a later modified_at (absent counts 0).
bool search_result_order(const ScoredHit& a, const ScoredHit& b);

// The ranked hits of `request`, best first, at most its limit (100 when absent, kept within 1
// to 500). Type and date words of a description fill in the extensions and the rough time
// when the request names none. Times of the date window are taken from `clock`. The hits are
// those of ranking the whole candidate set; when the newest rows already decide them, only
// those rows are read.
Result<std::vector<FileRecord>> run_file_search(
    Connection& conn, const SearchRequest& request,
    const platform::Clock& clock = platform::system_clock());

// The newest files, newest first: reads five times the limit (at least 1, at most 1000
// rows), keeps those in the folder and returns at most the limit (kept within 1 to 500). With
// a folder (trailing separators and surrounding blanks trimmed), the rows read are the newest
// of that folder, so it yields as many of its files as the limit allows.
Result<std::vector<FileRecord>> query_recent_files(Connection& conn, int64_t limit,
                                                   const std::optional<std::string>& folder);

}  // namespace quillo::index
