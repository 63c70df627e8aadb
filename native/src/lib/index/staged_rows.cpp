#include "lib/index/staged_rows.h"

#include <sqlite3.h>

#include <utility>

#include "lib/platform/clock.h"
#include "lib/platform/path_parts.h"

namespace quillo::index {

namespace {

// The rows of a batch are staged in `pass_batch` and written to `files` by one statement, which
// makes the full-text table flush once (see the header).
constexpr std::string_view kCreateStaging =
    "CREATE TEMP TABLE IF NOT EXISTS pass_batch (path TEXT NOT NULL, name TEXT NOT NULL, "
    "extension TEXT NOT NULL, size_bytes INTEGER NOT NULL, created_at INTEGER, "
    "modified_at INTEGER, search_tokens TEXT NOT NULL)";
const std::string kStageRow = "INSERT INTO temp.pass_batch (" + std::string(kFileRowColumns) +
                              ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// The same upsert as a single file's write. A pass takes its roots when it starts; a root
// removed meanwhile must not get rows back from the pass's later batches (no later pass would
// ever delete them), so the batch is written only while its root is still listed, tested in
// the same statement as the write.
const std::string kWriteStaged =
    "INSERT INTO files (" + std::string(kFileRowColumns) + ", indexed_at, source_root) SELECT " +
    std::string(kFileRowColumns) +
    ", ?1, ?2 FROM temp.pass_batch WHERE EXISTS (SELECT 1 FROM scan_roots WHERE path = ?2)" +
    std::string(kFileRowUpsert);
constexpr std::string_view kClearStaging = "DELETE FROM temp.pass_batch";

// Stages the row of one file.
Status stage_row(Connection& conn, const FileRow& row) {
  auto stmt = conn.prepare_cached(kStageRow);
  if (!stmt.ok()) return stmt.error();
  if (Status s = bind_file_row(*stmt, row); !s.ok()) return s;
  return stmt->run();
}

Status write_staged(Connection& conn, std::string_view source_root) {
  auto stmt = conn.prepare_cached(kWriteStaged);
  if (!stmt.ok()) return stmt.error();
  if (Status s = stmt->bind_int64(1, platform::unix_now()); !s.ok()) return s;
  if (Status s = stmt->bind_text(2, source_root); !s.ok()) return s;
  return stmt->run();
}

// The paths of rows to delete, staged in `gone_rows` and deleted by one statement (two with the
// rows below them), for the same reason.
constexpr std::string_view kCreateGone =
    "CREATE TEMP TABLE IF NOT EXISTS gone_rows (path TEXT NOT NULL, low TEXT NOT NULL, "
    "high TEXT NOT NULL)";
constexpr std::string_view kStageGone =
    "INSERT INTO temp.gone_rows (path, low, high) VALUES (?1, ?2, ?3)";
constexpr std::string_view kDeleteGone =
    "DELETE FROM files WHERE path IN (SELECT path FROM temp.gone_rows)";
constexpr std::string_view kDeleteBelowGone =
    "DELETE FROM files WHERE rowid IN (SELECT f.rowid FROM temp.gone_rows AS g, files AS f "
    "WHERE f.path >= g.low AND f.path < g.high)";
constexpr std::string_view kClearGone = "DELETE FROM temp.gone_rows";

Status stage_gone(Connection& conn, const std::string& text, bool below) {
  auto stmt = conn.prepare_cached(kStageGone);
  if (!stmt.ok()) return stmt.error();
  const auto [low, high] =
      below ? platform::range_below(text) : std::pair<std::string, std::string>{};
  if (Status s = stmt->bind_text(1, text); !s.ok()) return s;
  if (Status s = stmt->bind_text(2, low); !s.ok()) return s;
  if (Status s = stmt->bind_text(3, high); !s.ok()) return s;
  return stmt->run();
}

}  // namespace

Status create_row_staging(Connection& conn) { return conn.exec(kCreateStaging); }

Result<int64_t> write_rows_in_transaction(Connection& conn, const std::vector<FileRow>& rows,
                                          std::string_view source_root) {
  if (rows.empty()) return int64_t{0};
  if (Status s = conn.exec(kCreateStaging); !s.ok()) return s.error();
  Status written = conn.exec(kClearStaging);
  for (size_t i = 0; written.ok() && i < rows.size(); ++i) written = stage_row(conn, rows[i]);
  if (written.ok()) written = write_staged(conn, source_root);
  if (!written.ok()) return written.error();
  const int64_t changed = sqlite3_changes64(conn.raw());
  if (Status s = conn.exec(kClearStaging); !s.ok()) return s.error();
  return changed;
}

Result<int64_t> delete_rows_in_transaction(Connection& conn, std::span<const std::string> paths,
                                           bool below) {
  if (paths.empty()) return int64_t{0};
  if (Status s = conn.exec(kCreateGone); !s.ok()) return s.error();
  if (Status s = conn.exec(kClearGone); !s.ok()) return s.error();
  for (const auto& text : paths) {
    if (Status s = stage_gone(conn, text, below); !s.ok()) return s.error();
  }
  int64_t deleted = 0;
  for (std::string_view sql : {kDeleteGone, kDeleteBelowGone}) {
    if (sql == kDeleteBelowGone && !below) break;
    auto stmt = conn.prepare_cached(sql);
    if (!stmt.ok()) return stmt.error();
    if (Status s = stmt->run(); !s.ok()) return s.error();
    deleted += sqlite3_changes64(conn.raw());
  }
  if (Status s = conn.exec(kClearGone); !s.ok()) return s.error();
  return deleted;
}

}  // namespace quillo::index
