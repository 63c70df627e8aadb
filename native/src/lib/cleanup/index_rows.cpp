/*
 * Stages a batch in two temporary tables, one for files that now stand somewhere and one for paths
 * that are gone, then carries each to `files` with a single statement. The inserts per path touch
 * only the temporary tables. Those belong to the connection and are shared by successive calls, so
 * they are emptied before and after use.
 */
#include "lib/cleanup/index_rows.h"

#include "lib/platform/file_meta.h"

namespace quillo::cleanup {
namespace {

// The deletes at the end clear what an earlier call left when it returned on an error, before its
// own closing cleanup.
constexpr std::string_view kCreateStaging =
    "CREATE TEMP TABLE IF NOT EXISTS cleanup_rows (path TEXT NOT NULL, name TEXT NOT NULL, "
    "extension TEXT NOT NULL, size_bytes INTEGER NOT NULL, created_at INTEGER, "
    "modified_at INTEGER, search_tokens TEXT NOT NULL, source_root TEXT NOT NULL);\n"
    "CREATE TEMP TABLE IF NOT EXISTS cleanup_gone (path TEXT NOT NULL);\n"
    "DELETE FROM temp.cleanup_rows;\n"
    "DELETE FROM temp.cleanup_gone";
// bind_file_row fills ?1 to ?7 in the order of kFileRowColumns, so source_root has to stay last,
// as ?8.
const std::string kStageRow = "INSERT INTO temp.cleanup_rows (" +
                              std::string(index::kFileRowColumns) +
                              ", source_root) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view kStageGone = "INSERT INTO temp.cleanup_gone (path) VALUES (?1)";
// "WHERE true" keeps the upsert's ON from being read as a join's.
const std::string kWriteRows =
    "INSERT INTO files (" + std::string(index::kFileRowColumns) +
    ", indexed_at, source_root) SELECT " + std::string(index::kFileRowColumns) +
    ", ?1, source_root FROM temp.cleanup_rows WHERE true" + std::string(index::kFileRowUpsert);
constexpr std::string_view kDeleteGone =
    "DELETE FROM files WHERE path IN (SELECT path FROM temp.cleanup_gone)";

}  // namespace

// The delete runs after the upsert, so a path named in both lists ends up without a row.
Status update_index_rows(index::Connection& conn, const std::vector<IndexedAt>& now_at,
                         const std::vector<std::string>& gone_from, const platform::Clock& clock) {
  if (now_at.empty() && gone_from.empty()) return Status();
  if (Status s = conn.exec(kCreateStaging); !s) return s;
  bool any_row = false;
  for (const IndexedAt& f : now_at) {
    auto meta = platform::read_file_meta(f.path);
    if (!meta) continue;
    auto stmt = conn.prepare_cached(kStageRow);
    if (!stmt) return stmt.error();
    if (Status s = index::bind_file_row(*stmt, index::file_row(f.path, *meta)); !s) return s;
    if (Status s = stmt->bind_text(8, f.source_root); !s) return s;
    if (Status s = stmt->run(); !s) return s;
    any_row = true;
  }
  for (const std::string& path : gone_from) {
    auto stmt = conn.prepare_cached(kStageGone);
    if (!stmt) return stmt.error();
    if (Status s = stmt->bind_text(1, path); !s) return s;
    if (Status s = stmt->run(); !s) return s;
  }
  // When every file was skipped there is nothing to upsert, yet the deletes below still run.
  if (any_row) {
    auto stmt = conn.prepare_cached(kWriteRows);
    if (!stmt) return stmt.error();
    // One clock reading gives the whole batch the same indexed_at.
    if (Status s = stmt->bind_int64(1, clock.now_unix()); !s) return s;
    if (Status s = stmt->run(); !s) return s;
  }
  if (!gone_from.empty()) {
    auto stmt = conn.prepare_cached(kDeleteGone);
    if (!stmt) return stmt.error();
    if (Status s = stmt->run(); !s) return s;
  }
  return conn.exec("DELETE FROM temp.cleanup_rows;\nDELETE FROM temp.cleanup_gone");
}

}  // namespace quillo::cleanup
