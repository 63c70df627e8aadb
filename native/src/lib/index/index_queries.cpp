/*
 * Answers fixed questions about the index, each with one cached statement on the caller's
 * connection. The reads share no state beyond that connection, and the first failing step ends a
 * call with its error, dropping rows already gathered.
 */
#include "lib/index/index_queries.h"

#include <algorithm>
#include <utility>

#include "lib/index/file_rows.h"
#include "lib/index/row_order.h"

namespace quillo::index {

// The row order text follows the table name directly, so it must bring its own leading space.
Result<std::vector<FileRecord>> read_newest_file_rows(Connection& conn, int64_t limit) {
  static const std::string kSql = "SELECT " + std::string(kFileColumns) + " FROM files" +
                                  std::string(search_internal::kRowOrder) + " LIMIT ?1";
  auto stmt = conn.prepare_cached(kSql);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_int64(1, limit); !s.ok()) return s.error();
  return read_file_records(*stmt);
}

Result<std::vector<FileRecord>> recent_file_candidates(Connection& conn) {
  return read_newest_file_rows(conn, kRecentCandidateLimit);
}

Result<DashboardStats> query_dashboard_stats(Connection& conn) {
  // The subselects give all totals in one row. On an empty table MAX and SUM are null: the date is
  // therefore read as optional, while COALESCE turns the size into 0 for the plain integer read.
  auto stmt = conn.prepare_cached(
      "SELECT (SELECT COUNT(*) FROM scan_roots), (SELECT COUNT(*) FROM files), "
      "(SELECT MAX(indexed_at) FROM files), COALESCE((SELECT SUM(size_bytes) FROM files), 0)");
  if (!stmt.ok()) return stmt.error();
  auto row = stmt->step();
  if (!row.ok()) return row.error();
  if (!*row) return make_error("the totals query gave no row");
  DashboardStats stats;
  auto folders = stmt->read_int64(0);
  if (!folders.ok()) return folders.error();
  auto files = stmt->read_int64(1);
  if (!files.ok()) return files.error();
  auto latest = stmt->read_optional_int64(2);
  if (!latest.ok()) return latest.error();
  auto total = stmt->read_int64(3);
  if (!total.ok()) return total.error();
  stats.folder_count = *folders;
  stats.file_count = *files;
  stats.latest_indexed_at = *latest;
  stats.total_size_bytes = *total;
  return stats;
}

Result<std::vector<FileRecord>> query_files_by_paths(Connection& conn,
                                                     const std::vector<std::string>& paths) {
  static const std::string kSql =
      "SELECT " + std::string(kFileColumns) + " FROM files WHERE path = ?1";
  auto stmt = conn.prepare_cached(kSql);
  if (!stmt.ok()) return stmt.error();
  std::vector<FileRecord> records;
  // With 250 paths the first 200 are looked up and the other 50 are ignored without an error.
  const size_t count = std::min(paths.size(), kPathLookupLimit);
  for (size_t i = 0; i < count; ++i) {
    // The statement is reused for each path, and has to be reset after the previous read before it
    // can be bound again.
    stmt->reset();
    if (auto s = stmt->bind_text(1, paths[i]); !s.ok()) return s.error();
    auto found = read_file_records(*stmt);
    if (!found.ok()) return found.error();
    for (auto& record : *found) records.push_back(std::move(record));
  }
  return records;
}

Result<std::vector<std::string>> query_file_extensions(Connection& conn) {
  // With txt on 9 files and pdf and doc on 5 each, the order is txt, doc, pdf.
  auto stmt = conn.prepare_cached(
      "SELECT extension FROM files WHERE extension != '' GROUP BY extension "
      "ORDER BY COUNT(*) DESC, extension ASC LIMIT 80");
  if (!stmt.ok()) return stmt.error();
  return stmt->read_rows(read_first_text);
}

}  // namespace quillo::index
