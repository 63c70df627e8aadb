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

// A word that the text of a root holds, or that runs from the end of a root's text into the
// paths below it. The full-text table indexes most paths below their root (kIndexedByRule),
// so it does not find such a word in them: the rows of `below`, whose lowered paths hold it,
// are found by their paths instead.
struct RootWord {
  std::string phrase;              // its full-text phrase
  std::string word;                // the word, to test lowered paths with
  std::vector<std::string> below;  // roots whose paths below may hold it
  std::vector<bool> held;          // per root: its own text holds the word, so every path does
  // Per root that does not hold it: the word's part after each end of the root's text that it
  // begins with. A path below the root holds the word across that end when its text after the
  // root lowers to a text beginning with such a part (which begins with the separator).
  std::vector<std::vector<std::string>> tails;
};

// The full-text condition of a search's tokens: every row that each word's phrase matches in
// the full-text table, or, for the words of `root_words`, whose path below a root holds it.
struct FullTextCondition {
  std::string expression;  // the phrases of the words no root reaches, joined by AND
  std::vector<RootWord> root_words;
};

// The rows below root `root_word.below[i]` whose lowered path holds the word, found on the
// unique path index, which holds both the path and the id: every row below it when the root's
// own text holds the word. Its four parameters are bound by bind_below_root from `first` on.
inline constexpr std::string_view kBelowRootCondition =
    "path >= ? AND path < ? AND (? OR instr(lower(path), ?) > 0)";
Status bind_below_root(Statement& stmt, int first, const RootWord& root_word, size_t i);

// The condition for `tokens`, the roots being those the rows are stored under. A word holds
// only ASCII where it meets a root's paths: a path beyond ASCII is indexed whole.
Result<FullTextCondition> full_text_condition(Connection& conn,
                                              const std::vector<std::string>& tokens);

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

// The ids, ascending, of the rows that the full-text condition of `tokens` and the folder
// leave; none when neither narrows the rows.
Result<std::optional<std::vector<int64_t>>> narrowed_ids(Connection& conn,
                                                         const std::vector<std::string>& tokens,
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
