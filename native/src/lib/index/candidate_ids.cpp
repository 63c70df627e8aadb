#include "lib/index/candidate_ids.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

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

Result<std::vector<int64_t>> full_text_ids(Connection& conn, const std::string& expression) {
  auto stmt = conn.prepare_cached(kFtsIdsSql);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, expression); !s.ok()) return s.error();
  return sorted_ids(*stmt);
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
                                                         const std::string& expression,
                                                         const std::optional<std::string>& folder) {
  using Narrowed = std::optional<std::vector<int64_t>>;
  Narrowed ids;
  if (!expression.empty()) {
    auto found = full_text_ids(conn, expression);
    if (!found.ok()) return found.error();
    ids = std::move(*found);
  }
  if (folder && (!ids || ids->size() > kRowLimit)) {
    auto below = folder_ids(conn, *folder);
    if (!below.ok()) return below.error();
    if (ids) {
      std::vector<int64_t> both;
      std::set_intersection(ids->begin(), ids->end(), below->begin(), below->end(),
                            std::back_inserter(both));
      ids = std::move(both);
    } else {
      ids = std::move(*below);
    }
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
