#include "lib/index/staged_rows.h"

#include <sqlite3.h>

#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "lib/platform/clock.h"
#include "lib/platform/path_parts.h"

namespace quillo::index {

namespace {

// The rows of a batch reach `files` by one statement, which makes the full-text table flush
// once (see the header). The statement reads them where they are, through a table of its own
// over the batch: kBatchRows(?3), with the batch bound as a pointer, gives one row per FileRow
// in the batch's order, its texts read in place.
constexpr const char* kBatchRows = "quillo_batch_rows";
constexpr const char* kBatchRowsType = "quillo-file-rows";
// The columns in the order of kFileRowColumns, then the hidden one the batch is bound to.
enum BatchColumn { kPath, kName, kExtension, kSize, kCreated, kModified, kTokens, kBatch };
const std::string kDeclareBatchRows =
    "CREATE TABLE x(" + std::string(kFileRowColumns) + ", batch HIDDEN)";

struct BatchCursor {
  sqlite3_vtab_cursor base;  // first, as SQLite hands the cursor back as that
  const std::vector<FileRow>* rows = nullptr;
  size_t at = 0;
};

int batch_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  const int rc = sqlite3_declare_vtab(db, kDeclareBatchRows.c_str());
  if (rc != SQLITE_OK) return rc;
  // Only a statement of ours binds a batch; a schema's trigger or view has no use for it.
  (void)sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
  *table = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (*table == nullptr) return SQLITE_NOMEM;
  std::memset(*table, 0, sizeof(sqlite3_vtab));
  return SQLITE_OK;
}

int batch_disconnect(sqlite3_vtab* table) {
  sqlite3_free(table);
  return SQLITE_OK;
}

// Usable only with the batch given, as the function's argument.
int batch_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.iColumn == kBatch && c.op == SQLITE_INDEX_CONSTRAINT_EQ && c.usable) {
      info->aConstraintUsage[i].argvIndex = 1;
      info->aConstraintUsage[i].omit = 1;
      info->estimatedCost = 1;
      return SQLITE_OK;
    }
  }
  return SQLITE_CONSTRAINT;
}

int batch_open(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
  *cursor = &(new (std::nothrow) BatchCursor{})->base;
  return *cursor == nullptr ? SQLITE_NOMEM : SQLITE_OK;
}

int batch_close(sqlite3_vtab_cursor* cursor) {
  delete reinterpret_cast<BatchCursor*>(cursor);
  return SQLITE_OK;
}

int batch_filter(sqlite3_vtab_cursor* cursor, int, const char*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<BatchCursor*>(cursor);
  c->rows =
      argc > 0
          ? static_cast<const std::vector<FileRow>*>(sqlite3_value_pointer(argv[0], kBatchRowsType))
          : nullptr;
  c->at = 0;
  return SQLITE_OK;
}

int batch_next(sqlite3_vtab_cursor* cursor) {
  ++reinterpret_cast<BatchCursor*>(cursor)->at;
  return SQLITE_OK;
}

int batch_eof(sqlite3_vtab_cursor* cursor) {
  const auto* c = reinterpret_cast<BatchCursor*>(cursor);
  return c->rows == nullptr || c->at >= c->rows->size();
}

void result_text(sqlite3_context* ctx, const std::string& text) {
  // The batch outlives the statement's run, so its texts need no copy.
  sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void result_optional(sqlite3_context* ctx, const std::optional<int64_t>& value) {
  if (value) {
    sqlite3_result_int64(ctx, *value);
  } else {
    sqlite3_result_null(ctx);
  }
}

int batch_column(sqlite3_vtab_cursor* cursor, sqlite3_context* ctx, int column) {
  const auto* c = reinterpret_cast<BatchCursor*>(cursor);
  const FileRow& row = (*c->rows)[c->at];
  switch (column) {
    case kPath:
      result_text(ctx, row.path);
      break;
    case kName:
      result_text(ctx, row.name);
      break;
    case kExtension:
      result_text(ctx, row.extension);
      break;
    case kSize:
      sqlite3_result_int64(ctx, row.size_bytes);
      break;
    case kCreated:
      result_optional(ctx, row.created_at);
      break;
    case kModified:
      result_optional(ctx, row.modified_at);
      break;
    case kTokens:
      result_text(ctx, row.search_tokens);
      break;
    default:
      sqlite3_result_null(ctx);
      break;
  }
  return SQLITE_OK;
}

int batch_rowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = static_cast<sqlite3_int64>(reinterpret_cast<BatchCursor*>(cursor)->at);
  return SQLITE_OK;
}

// Eponymous only (no xCreate): it exists in every connection that defines it and can never be
// made a table of the schema.
constexpr sqlite3_module kBatchModule = {
    0,                 // iVersion
    nullptr,           // xCreate
    batch_connect,     // xConnect
    batch_best_index,  // xBestIndex
    batch_disconnect,  // xDisconnect
    nullptr,           // xDestroy
    batch_open,        // xOpen
    batch_close,       // xClose
    batch_filter,      // xFilter
    batch_next,        // xNext
    batch_eof,         // xEof
    batch_column,      // xColumn
    batch_rowid,       // xRowid
    nullptr,           // xUpdate
    nullptr,           // xBegin
    nullptr,           // xSync
    nullptr,           // xCommit
    nullptr,           // xRollback
    nullptr,           // xFindFunction
    nullptr,           // xRename
    nullptr,           // xSavepoint
    nullptr,           // xRelease
    nullptr,           // xRollbackTo
    nullptr,           // xShadowName
};

// The same upsert as a single file's write. A pass takes its roots when it starts; a root
// removed meanwhile must not get rows back from the pass's later batches (no later pass would
// ever delete them), so the batch is written only while its root is still listed, tested in
// the same statement as the write.
const std::string kWriteBatch =
    "INSERT INTO files (" + std::string(kFileRowColumns) + ", indexed_at, source_root) SELECT " +
    std::string(kFileRowColumns) + ", ?1, ?2 FROM " + kBatchRows +
    "(?3) WHERE EXISTS (SELECT 1 FROM scan_roots WHERE path = ?2)" + std::string(kFileRowUpsert);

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

Result<int64_t> write_rows_in_transaction(Connection& conn, const std::vector<FileRow>& rows,
                                          std::string_view source_root) {
  if (rows.empty()) return int64_t{0};
  if (Status s = conn.define_module(kBatchRows, &kBatchModule); !s.ok()) return s.error();
  auto stmt = conn.prepare_cached(kWriteBatch);
  if (!stmt.ok()) return stmt.error();
  for (const Status& s :
       {stmt->bind_int64(1, platform::unix_now()), stmt->bind_text(2, source_root),
        stmt->bind_pointer(3, const_cast<std::vector<FileRow>*>(&rows), kBatchRowsType)}) {
    if (!s.ok()) return s.error();
  }
  if (Status s = stmt->run(); !s.ok()) return s.error();
  return sqlite3_changes64(conn.raw());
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
