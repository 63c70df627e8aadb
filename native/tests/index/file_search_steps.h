// The steps of a file search taken one at a time. The search itself runs them fused, over
// fewer rows; the tests run them one by one as the reference the search must agree with, and
// check the steps themselves. They are defined in lib/index/file_search.cpp;
// requested_extensions, the first, is declared with the search brief.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/index/file_search.h"
#include "lib/index/search_brief.h"
#include "lib/index/search_scoring.h"

namespace quillo::index {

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
inline bool search_result_order(const ScoredHit& a, const ScoredHit& b) {
  return search_internal::ranks_before(a.score, a.record.modified_at.value_or(0), b.score,
                                       b.record.modified_at.value_or(0));
}

}  // namespace quillo::index
