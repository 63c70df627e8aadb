/*
 * Builds one SELECT over files, adding a condition for each filter that is present, then binds the
 * values and reads the rows back as FileRecords. The placeholders carry no names, so the binding
 * pass must repeat the branches and loops of the building pass in the same order. A condition
 * added to one pass needs its bind at the same place in the other.
 */
#include "lib/index/file_search_reference.h"

#include "lib/index/candidate_ids.h"
#include "lib/index/recency_walk.h"
#include "lib/index/row_order.h"
#include "lib/platform/path_parts.h"

namespace quillo::index {

namespace detail {

using namespace search_internal;

constexpr std::string_view kMatchTest =
    "id IN (SELECT rowid FROM files_fts WHERE files_fts MATCH ?)";

Result<std::vector<FileRecord>> query_matching_files_by_statement(
    Connection& conn, const std::vector<std::string>& tokens,
    const std::vector<std::string>& extensions, const DateWindow& window,
    const std::optional<std::string>& folder) {
  auto condition = full_text_condition(conn, tokens);
  if (!condition.ok()) return condition.error();
  std::string sql = "SELECT ";
  sql += kFileColumns;
  // The always-true test lets every later condition begin with AND, and keeps the statement valid
  // when no filter is given.
  sql += " FROM files WHERE 1 = 1";
  if (!condition->expression.empty()) sql += " AND " + std::string(kMatchTest);
  for (const RootWord& root_word : condition->root_words) {
    sql += " AND (" + std::string(kMatchTest);
    for (size_t i = 0; i < root_word.below.size(); ++i) {
      sql += " OR (" + std::string(kBelowRootCondition) + ")";
    }
    sql += ")";
  }
  // One parameter for the whole list: a long list stays within the statement's parameter limit.
  if (!extensions.empty()) sql += " AND extension IN (SELECT value FROM json_each(?))";
  // A row with neither date gives NULL here, which fails the comparison, so either bound drops
  // undated rows. Both bounds are inclusive.
  if (window.from) sql += " AND COALESCE(modified_at, created_at) >= ?";
  if (window.to) sql += " AND COALESCE(modified_at, created_at) <= ?";
  if (folder) sql += kFolderCondition;
  sql += kRowOrder;
  sql += " LIMIT " + std::to_string(kMatchingRowLimit);

  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return stmt.error();
  int index = 1;
  if (!condition->expression.empty()) {
    if (auto s = stmt->bind_text(index++, condition->expression); !s.ok()) return s.error();
  }
  for (const RootWord& root_word : condition->root_words) {
    if (auto s = stmt->bind_text(index++, root_word.phrase); !s.ok()) return s.error();
    // Each entry of below takes four parameters. With the expression at 1 and the phrase at 2, two
    // entries start at 3 and 7, leaving index at 11.
    for (size_t i = 0; i < root_word.below.size(); ++i, index += 4) {
      if (auto s = bind_below_root(*stmt, index, root_word, i); !s.ok()) return s.error();
    }
  }
  if (!extensions.empty()) {
    if (auto s = stmt->bind_text(index++, extension_list_json(extensions)); !s.ok()) {
      return s.error();
    }
  }
  if (window.from) {
    if (auto s = stmt->bind_int64(index++, *window.from); !s.ok()) return s.error();
  }
  if (window.to) {
    if (auto s = stmt->bind_int64(index++, *window.to); !s.ok()) return s.error();
  }
  // These are the last parameters, since the LIMIT is written into the text.
  if (folder) {
    const auto [low, high] = platform::range_below(*folder);
    if (auto s = stmt->bind_text(index++, low); !s.ok()) return s.error();
    if (auto s = stmt->bind_text(index++, high); !s.ok()) return s.error();
  }
  return read_file_records(*stmt);
}

}  // namespace detail

}  // namespace quillo::index
