// The rows a search may take, as ids: the full-text matches and the folder's rows, and the
// extension and window conditions the statement tests, with the reads of rows by id.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/index/file_search.h"
#include "lib/index/store.h"
#include "lib/platform/unicode.h"

namespace quillo::index::search_internal {

inline constexpr size_t kRowLimit = static_cast<size_t>(kMatchingRowLimit);

// Rows are fetched by id in batches of at most this many through one statement.
inline constexpr size_t kFetchBatch = 4'000;

// The full-text expression of the tokens: the phrase of each, joined by AND ("" when none).
std::string match_expression(const std::vector<std::string>& tokens);

// The list as the SQL `IN (...)` test sees it: each value once, in the order first given.
std::vector<std::string> distinct(const std::vector<std::string>& values);

// The extension list of a search as sets, so that testing a row costs the same however long
// the list is. admits() compares byte for byte, as the statement's `IN` does; matches() folds
// ASCII case, as extension_matches does. An empty list admits and matches every extension.
class ExtensionSet {
 public:
  explicit ExtensionSet(const std::vector<std::string>& extensions) {
    for (const std::string& e : extensions) {
      if (exact_.insert(e).second) values_.push_back(e);
      folded_.insert(platform::to_ascii_lower(e));
    }
  }
  // Each extension once, in the order first given.
  const std::vector<std::string>& values() const { return values_; }
  bool empty() const { return values_.empty(); }
  bool admits(const std::string& extension) const {
    return values_.empty() || exact_.contains(extension);
  }
  bool matches(std::string_view extension) const {
    return values_.empty() || folded_.contains(platform::to_ascii_lower(extension));
  }

 private:
  std::vector<std::string> values_;
  std::unordered_set<std::string> exact_;
  std::unordered_set<std::string> folded_;
};

// The statement's window condition: COALESCE(modified_at, created_at) of a row with neither is
// NULL, which no bound admits.
bool window_admits(const std::optional<int64_t>& modified_at,
                   const std::optional<int64_t>& created_at, const DateWindow& window);

// The path condition of the folder's rows, bound to platform::range_below of a folder text
// without trailing separators.
inline constexpr std::string_view kFolderCondition = " AND path >= ? AND path < ?";

// The ids, ascending, of the rows that the full-text condition and the folder leave; none when
// neither narrows the rows.
Result<std::optional<std::vector<int64_t>>> narrowed_ids(Connection& conn,
                                                         const std::string& expression,
                                                         const std::optional<std::string>& folder);

// The ids as one JSON array text, bound as a single parameter that the statement unpacks.
std::string id_list_json(const int64_t* ids, size_t count);

// Reads the rows of `ids` and appends them to `out` in the order of `ids`; an id without a row
// is skipped.
Status fetch_rows(Connection& conn, const int64_t* ids, size_t count, std::vector<FileRecord>& out);
// fetch_rows over a list of any length, in batches of kFetchBatch.
Status fetch_all(Connection& conn, const std::vector<int64_t>& ids, std::vector<FileRecord>& out);

// Membership in a sorted id list; a bitmap when the ids are dense enough to make it small.
class IdSet {
 public:
  explicit IdSet(const std::vector<int64_t>& sorted) : sorted_(sorted) {
    if (!sorted.empty() && sorted.front() >= 0 &&
        static_cast<uint64_t>(sorted.back()) < 64 * sorted.size() + (1u << 20)) {
      bits_.assign(static_cast<size_t>(sorted.back()) + 1, false);
      for (int64_t id : sorted) bits_[static_cast<size_t>(id)] = true;
    }
  }
  bool contains(int64_t id) const {
    if (!bits_.empty()) return id >= 0 && static_cast<size_t>(id) < bits_.size() && bits_[id];
    return std::binary_search(sorted_.begin(), sorted_.end(), id);
  }

 private:
  const std::vector<int64_t>& sorted_;
  std::vector<bool> bits_;
};

}  // namespace quillo::index::search_internal
