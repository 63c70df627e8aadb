#include "lib/index/candidate_ids.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "lib/index/scan_roots.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/unicode.h"

namespace quillo::index::search_internal {

constexpr std::string_view kFtsIdsSql = "SELECT rowid FROM files_fts WHERE files_fts MATCH ?1";

const std::string kFetchByIdsSql = std::string("SELECT ") + std::string(kFileColumns) +
                                   " FROM files WHERE id IN (SELECT value FROM json_each(?1))";

std::string match_expression(const std::vector<std::string>& tokens) {
  std::string expr;
  for (const std::string& token : tokens) {
    auto phrase = fts_term(token);
    if (!phrase) continue;
    if (!expr.empty()) expr += " AND ";
    expr += *phrase;
  }
  return expr;
}

namespace {

// Whether `word` is held by the lowered text of `root`, or else the parts of it that follow each
// end of the root's text that it begins with, the separator that begins every path indexed below
// the root being where the word goes on.
struct Reach {
  bool held = false;
  std::vector<std::string> tails;
  bool reaches() const { return held || !tails.empty(); }
};

Reach reach_of(std::string_view word, std::string_view lowered_root) {
  Reach reach;
  if (lowered_root.find(word) != std::string_view::npos) {
    reach.held = true;
    return reach;
  }
  for (size_t at = word.find('/', 1); at != std::string_view::npos; at = word.find('/', at + 1)) {
    if (lowered_root.ends_with(word.substr(0, at))) reach.tails.emplace_back(word.substr(at));
  }
  return reach;
}

bool all_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

Result<FullTextCondition> full_text_condition(Connection& conn,
                                              const std::vector<std::string>& tokens) {
  FullTextCondition out;
  std::vector<std::string> plain;
  std::optional<std::vector<std::string>> lowered_roots;
  for (const std::string& token : tokens) {
    auto phrase = fts_term(token);
    if (!phrase) continue;
    RootWord root_word{*phrase, token, {}, {}, {}};
    if (all_ascii(token)) {
      if (!lowered_roots) {
        auto roots = row_roots(conn);
        if (!roots.ok()) return roots.error();
        lowered_roots.emplace();
        for (const std::string& root : *roots) {
          // Rows below a root beyond ASCII are indexed whole.
          if (all_ascii(root)) lowered_roots->push_back(root);
        }
      }
      for (const std::string& root : *lowered_roots) {
        Reach reach = reach_of(token, platform::to_ascii_lower(root));
        if (!reach.reaches()) continue;
        root_word.below.push_back(root);
        root_word.held.push_back(reach.held);
        root_word.tails.push_back(std::move(reach.tails));
      }
    }
    if (root_word.below.empty()) {
      plain.push_back(token);
    } else {
      out.root_words.push_back(std::move(root_word));
    }
  }
  out.expression = match_expression(plain);
  return out;
}

Status bind_below_root(Statement& stmt, int first, const RootWord& root_word, size_t i) {
  const auto [low, high] = platform::range_below(root_word.below[i]);
  for (const Status& s : {stmt.bind_text(first, low), stmt.bind_text(first + 1, high),
                          stmt.bind_int64(first + 2, root_word.held[i] ? 1 : 0),
                          stmt.bind_text(first + 3, root_word.word)}) {
    if (!s.ok()) return s;
  }
  return {};
}

// The list as the SQL `IN (...)` test sees it: each value once, in the order first given.
std::vector<std::string> distinct(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& v : values) {
    if (seen.insert(v).second) out.push_back(v);
  }
  return out;
}

bool window_admits(const std::optional<int64_t>& modified_at,
                   const std::optional<int64_t>& created_at, const DateWindow& window) {
  if (!window.from && !window.to) return true;
  const std::optional<int64_t> date = modified_at ? modified_at : created_at;
  if (!date) return false;
  return (!window.from || *date >= *window.from) && (!window.to || *date <= *window.to);
}

// The ids of the first column of every row of a bound statement, ascending, each once.
Result<std::vector<int64_t>> sorted_ids(Statement& stmt) {
  std::vector<int64_t> ids;
  if (auto s = stmt.for_each_row([&] { ids.push_back(stmt.column_int64(0)); }); !s.ok()) {
    return s.error();
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Narrows `ids` to those `more` holds too; `ids` none stands for every row.
void narrow(std::optional<std::vector<int64_t>>& ids, std::vector<int64_t> more) {
  if (!ids) {
    ids = std::move(more);
    return;
  }
  std::vector<int64_t> both;
  std::set_intersection(ids->begin(), ids->end(), more.begin(), more.end(),
                        std::back_inserter(both));
  ids = std::move(both);
}

Result<std::vector<int64_t>> match_ids(Connection& conn, const std::string& expression) {
  auto stmt = conn.prepare_cached(kFtsIdsSql);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, expression); !s.ok()) return s.error();
  return sorted_ids(*stmt);
}

// The rows of the range whose lowered path holds the word; every row of it when ?3 is set.
constexpr std::string_view kCrossingIdsSql =
    "SELECT id FROM files WHERE path >= ?1 AND path < ?2 AND (?3 OR instr(lower(path), ?4) > 0)";

// A part after a root's end is sought on the path index in each case variant of its start:
// at most 2 to this power ranges, each a seek.
constexpr int kVariantLetters = 6;

// The texts whose ASCII lowering is the start of `tail` that holds at most kVariantLetters
// letters, and whether that start is the whole of it.
std::pair<std::vector<std::string>, bool> case_variants(std::string_view tail) {
  std::vector<std::string> variants{""};
  int letters = 0;
  for (size_t at = 0; at < tail.size(); ++at) {
    const char c = tail[at];
    const bool letter = c >= 'a' && c <= 'z';
    if (letter && letters == kVariantLetters) return {std::move(variants), false};
    const size_t count = variants.size();
    for (size_t i = 0; i < count; ++i) {
      if (letter) variants.push_back(variants[i] + static_cast<char>(c - 'a' + 'A'));
      variants[i] += c;
    }
    if (letter) ++letters;
  }
  return {std::move(variants), true};
}

// The rows below `root` whose lowered path holds `word` across the root's end, where `tail` is
// what of it follows that end: those whose text after the root begins with a case variant of
// the tail's start, found as ranges of the unique path index and tested in full when the start
// is not all of the tail. No other row below the root holds the word there.
Status add_crossing_ids(Connection& conn, const std::string& root, const std::string& word,
                        std::string_view tail, std::vector<int64_t>& ids) {
  auto [variants, whole] = case_variants(tail);
  auto stmt = conn.prepare_cached(kCrossingIdsSql);
  if (!stmt.ok()) return stmt.error();
  for (const std::string& variant : variants) {
    std::string low = root + variant;
    std::string high = low;
    // The last byte is ASCII, so one more is still a byte.
    high.back() = static_cast<char>(high.back() + 1);
    stmt->reset();
    for (const Status& s : {stmt->bind_text(1, low), stmt->bind_text(2, high),
                            stmt->bind_int64(3, whole ? 1 : 0), stmt->bind_text(4, word)}) {
      if (!s.ok()) return s;
    }
    if (auto s = stmt->for_each_row([&] { ids.push_back(stmt->column_int64(0)); }); !s.ok()) {
      return s;
    }
  }
  return {};
}

// The ids of a bound statement that selects them from the unique path index.
Result<std::vector<int64_t>> path_range_ids(Connection& conn, std::string_view sql,
                                            std::initializer_list<std::string_view> bounds) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt.ok()) return stmt.error();
  int at = 1;
  for (std::string_view bound : bounds) {
    if (auto s = stmt->bind_text(at++, bound); !s.ok()) return s.error();
  }
  return sorted_ids(*stmt);
}

// The rows whose paths lie below none of `roots`: those in the gaps between their ranges, read
// from the unique path index. When the roots hold every row, as one root does, there are none.
Result<std::vector<int64_t>> ids_below_none(Connection& conn,
                                            const std::vector<std::string>& roots) {
  std::vector<std::pair<std::string, std::string>> ranges;
  ranges.reserve(roots.size());
  for (const std::string& root : roots) ranges.push_back(platform::range_below(root));
  std::sort(ranges.begin(), ranges.end());
  // A range nested in another adds nothing to it.
  std::vector<std::pair<std::string, std::string>> merged;
  for (auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(std::move(range));
    }
  }
  std::vector<int64_t> ids;
  std::string from;
  for (const auto& [low, high] : merged) {
    auto gap =
        path_range_ids(conn, "SELECT id FROM files WHERE path >= ?1 AND path < ?2", {from, low});
    if (!gap.ok()) return gap.error();
    ids.insert(ids.end(), gap->begin(), gap->end());
    from = high;
  }
  auto tail = path_range_ids(conn, "SELECT id FROM files WHERE path >= ?1", {from});
  if (!tail.ok()) return tail.error();
  ids.insert(ids.end(), tail->begin(), tail->end());
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The rows a root word leaves: `ids`, or, when `all_but`, every row but `ids`.
struct WordRows {
  bool all_but = false;
  std::vector<int64_t> ids;
};

// Every row below a root whose own text holds the word matches it, so such a word leaves every
// row but those below none of those roots that match it no other way: usually none, and the
// word narrows nothing, as a word in every path does not.
Result<WordRows> root_word_rows(Connection& conn, const RootWord& root_word) {
  auto found = match_ids(conn, root_word.phrase);
  if (!found.ok()) return found.error();
  std::vector<int64_t> ids = std::move(*found);
  std::vector<std::string> holding;
  for (size_t i = 0; i < root_word.below.size(); ++i) {
    if (root_word.held[i]) {
      holding.push_back(root_word.below[i]);
      continue;
    }
    std::vector<int64_t> crossing;
    for (const std::string& tail : root_word.tails[i]) {
      if (auto s = add_crossing_ids(conn, root_word.below[i], root_word.word, tail, crossing);
          !s.ok()) {
        return s.error();
      }
    }
    std::sort(crossing.begin(), crossing.end());
    std::vector<int64_t> either;
    std::set_union(ids.begin(), ids.end(), crossing.begin(), crossing.end(),
                   std::back_inserter(either));
    either.erase(std::unique(either.begin(), either.end()), either.end());
    ids = std::move(either);
  }
  if (holding.empty()) return WordRows{false, std::move(ids)};
  auto outside = ids_below_none(conn, holding);
  if (!outside.ok()) return outside.error();
  std::vector<int64_t> unmatched;
  std::set_difference(outside->begin(), outside->end(), ids.begin(), ids.end(),
                      std::back_inserter(unmatched));
  return WordRows{true, std::move(unmatched)};
}

// The ids, ascending, of the rows the condition holds for; none when it holds for every row.
Result<std::optional<std::vector<int64_t>>> full_text_ids(Connection& conn,
                                                          const FullTextCondition& condition) {
  std::optional<std::vector<int64_t>> ids;
  if (!condition.expression.empty()) {
    auto found = match_ids(conn, condition.expression);
    if (!found.ok()) return found.error();
    narrow(ids, std::move(*found));
  }
  std::vector<int64_t> left_out;
  for (const RootWord& root_word : condition.root_words) {
    auto rows = root_word_rows(conn, root_word);
    if (!rows.ok()) return rows.error();
    if (!rows->all_but) {
      narrow(ids, std::move(rows->ids));
      continue;
    }
    std::vector<int64_t> either;
    std::set_union(left_out.begin(), left_out.end(), rows->ids.begin(), rows->ids.end(),
                   std::back_inserter(either));
    left_out = std::move(either);
  }
  if (left_out.empty()) return ids;
  if (!ids) {
    auto every = path_range_ids(conn, "SELECT id FROM files", {});
    if (!every.ok()) return every.error();
    ids = std::move(*every);
  }
  std::vector<int64_t> kept;
  std::set_difference(ids->begin(), ids->end(), left_out.begin(), left_out.end(),
                      std::back_inserter(kept));
  ids = std::move(kept);
  return ids;
}

// The rows whose path begins with the folder's text and a separator: every row in_folder can
// keep (and only those, up to paths whose parent text in_folder reads otherwise), found on the
// unique path index. '0' follows '/' in byte order.
constexpr std::string_view kFolderIdsSql = "SELECT id FROM files WHERE path >= ?1 AND path < ?2";

// `folder` is a folder text without trailing separators.
Result<std::vector<int64_t>> folder_ids(Connection& conn, const std::string& folder) {
  auto stmt = conn.prepare_cached(kFolderIdsSql);
  if (!stmt.ok()) return stmt.error();
  const auto [low, high] = platform::range_below(folder);
  if (auto s = stmt->bind_text(1, low); !s.ok()) return s.error();
  if (auto s = stmt->bind_text(2, high); !s.ok()) return s.error();
  return sorted_ids(*stmt);
}

// The ids, ascending, of the rows that the full-text condition and the folder leave; none when
// neither narrows the rows. The folder narrows them before the newest are chosen, so that a
// folder whose files are all older than the newest matches elsewhere still yields its own.
// Full-text matches few enough to be kept whole need no narrowing: the folder test after the
// read drops the same rows, and reading the folder's ids would cost more than that read.
Result<std::optional<std::vector<int64_t>>> narrowed_ids(Connection& conn,
                                                         const std::vector<std::string>& tokens,
                                                         const std::optional<std::string>& folder) {
  auto condition = full_text_condition(conn, tokens);
  if (!condition.ok()) return condition.error();
  auto found = full_text_ids(conn, *condition);
  if (!found.ok()) return found.error();
  std::optional<std::vector<int64_t>> ids = std::move(*found);
  if (folder && (!ids || ids->size() > kRowLimit)) {
    auto below = folder_ids(conn, *folder);
    if (!below.ok()) return below.error();
    narrow(ids, std::move(*below));
  }
  return ids;
}

// The ids as one JSON array text, bound as a single parameter that the statement unpacks.
std::string id_list_json(const int64_t* ids, size_t count) {
  std::string list = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) list += ',';
    list += std::to_string(ids[i]);
  }
  list += ']';
  return list;
}

// Reads the rows of `ids` and appends them to `out` in the order of `ids`; an id without a row
// is skipped.
Status fetch_rows(Connection& conn, const int64_t* ids, size_t count,
                  std::vector<FileRecord>& out) {
  const std::string list = id_list_json(ids, count);
  auto stmt = conn.prepare_cached(kFetchByIdsSql);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, list); !s.ok()) return s;
  auto fetched = read_file_records(*stmt);
  if (!fetched.ok()) return fetched.error();
  std::unordered_map<int64_t, size_t> position;
  for (size_t i = 0; i < fetched->size(); ++i) position.emplace((*fetched)[i].id, i);
  for (size_t i = 0; i < count; ++i) {
    auto found = position.find(ids[i]);
    if (found != position.end()) out.push_back(std::move((*fetched)[found->second]));
  }
  return {};
}

Status fetch_all(Connection& conn, const std::vector<int64_t>& ids, std::vector<FileRecord>& out) {
  for (size_t at = 0; at < ids.size(); at += kFetchBatch) {
    const size_t count = std::min(kFetchBatch, ids.size() - at);
    if (auto s = fetch_rows(conn, ids.data() + at, count, out); !s.ok()) return s;
  }
  return {};
}

}  // namespace quillo::index::search_internal
