#include "lib/index/recent_files.h"

#include <algorithm>
#include <utility>

#include "lib/index/query_vocabulary.h"
#include "lib/index/search_brief.h"
#include "lib/index/search_candidates.h"

namespace quillo::index {
namespace {

using namespace search_internal;

constexpr int64_t kMaxRecentRows = 1000;

// The records in the folder (all of them when none is given), order kept.
std::vector<FileRecord> retain_recent_matches(std::vector<FileRecord> records,
                                              const std::optional<std::string>& folder) {
  std::erase_if(records, [&](const FileRecord& r) { return !in_folder(r, folder); });
  return records;
}

}  // namespace

Result<std::vector<FileRecord>> query_recent_files(Connection& conn, int64_t limit,
                                                   const std::optional<std::string>& folder) {
  // Five times the limit is taken only after the limit is brought into range, so no limit,
  // however large, can overflow the product; the result is the same for every limit that
  // does not overflow.
  const int64_t rows_to_read =
      limit < 1 ? 1
                : std::min<int64_t>(std::min<int64_t>(limit, kMaxRecentRows) * 5, kMaxRecentRows);
  const std::optional<std::string> within = trim_trailing_separators(folder);
  const size_t n = static_cast<size_t>(std::clamp<int64_t>(limit, 1, kMaxSearchLimit));
  // A folder may take a second read, which must see the index as the first one did.
  std::optional<Transaction> snapshot;
  if (within) {
    if (auto s = open_snapshot(conn, snapshot); !s.ok()) return s.error();
  }
  auto read = read_newest_file_rows(conn, rows_to_read);
  if (!read.ok()) return read.error();
  std::vector<FileRecord> kept = retain_recent_matches(std::move(*read), within);
  if (within && kept.size() < n) {
    // Fewer of the folder's files than asked lie among the newest rows: the folder then
    // narrows the rows before the newest are read, as in a file search, so a folder whose
    // files are all older than the newest elsewhere still shows its own.
    auto candidates = find_candidates(conn, {}, ExtensionSet({}), DateWindow{}, within);
    if (!candidates.ok()) return candidates.error();
    const auto take = static_cast<size_t>(rows_to_read);
    std::vector<FileRecord> rows;
    if (candidates->direct) {
      rows = std::move(candidates->rows);
      if (rows.size() > take) rows.resize(take);
    } else {
      std::vector<int64_t> ids;
      for (size_t i = 0; i < candidates->keys.size() && i < take; ++i) {
        ids.push_back(candidates->keys[i].id);
      }
      if (auto s = fetch_all(conn, ids, rows); !s.ok()) return s.error();
    }
    kept = retain_recent_matches(std::move(rows), within);
  }
  if (kept.size() > n) kept.resize(n);
  return kept;
}

}  // namespace quillo::index
