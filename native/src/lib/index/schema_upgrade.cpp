#include "lib/index/schema_upgrade.h"

#include <string>
#include <utility>
#include <vector>

#include "lib/index/file_rows.h"
#include "lib/index/schema.h"

namespace quillo::index {

namespace {

Result<bool> query_bool(Connection& conn, std::string_view sql) {
  auto value = query_int(conn, sql);
  if (!value.ok()) return value.error();
  return *value != 0;
}

// Earlier forms of the full-text table read their text straight from `files`: the first indexed
// `name` and `path` as they stand, folded only by the tokenizer's own rules, which the fully
// lower-cased words of a search do not always meet (a capital I with a dot lower-cases to "i"
// and a combining dot; the tokenizer keeps it); the next indexed `search_tokens` as stored, the
// lower-cased name and path in every row. Both are told by the view the present form reads.
constexpr std::string_view kEarlierFullTextSql =
    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE name = 'files_fts') AND NOT EXISTS "
    "(SELECT 1 FROM sqlite_master WHERE name = 'files_fts_text')";
constexpr std::string_view kDropFullText =
    "DROP TRIGGER IF EXISTS files_fts_insert; DROP TRIGGER IF EXISTS files_fts_delete; "
    "DROP TRIGGER IF EXISTS files_fts_update; DROP TABLE IF EXISTS files_fts; "
    "DROP VIEW IF EXISTS files_fts_text;";

// Rewrites the search_tokens of the rows whose stored text is not what index_file writes, so a
// rebuilt full-text index finds every row as a freshly written one.
Status refresh_search_tokens(Connection& conn) {
  std::vector<std::pair<int64_t, std::string>> stale;
  {
    auto rows = conn.prepare("SELECT id, name, path, search_tokens FROM files");
    if (!rows.ok()) return rows.error();
    Status read = rows->for_each_row([&] {
      std::string tokens = search_tokens_text(rows->column_text(1), rows->column_text(2));
      if (tokens != rows->column_text(3)) stale.emplace_back(rows->column_int64(0), tokens);
    });
    if (!read.ok()) return read;
  }
  auto update = conn.prepare("UPDATE files SET search_tokens = ?2 WHERE id = ?1");
  if (!update.ok()) return update.error();
  for (const auto& [id, tokens] : stale) {
    update->reset();
    if (auto s = update->bind_int64(1, id); !s.ok()) return s;
    if (auto s = update->bind_text(2, tokens); !s.ok()) return s;
    if (auto s = update->run(); !s.ok()) return s;
  }
  return {};
}

Status create_objects(Connection& conn) {
  for (const SchemaObject& object : schema_objects()) {
    if (auto status = conn.exec(object.sql); !status.ok()) return status;
  }
  return {};
}

Status create_schema(Connection& conn, bool replace_full_text) {
  if (replace_full_text) {
    if (auto status = conn.exec(kDropFullText); !status.ok()) return status;
  }
  if (auto status = create_objects(conn); !status.ok()) return status;
  auto fts_empty = query_bool(conn, "SELECT NOT EXISTS (SELECT 1 FROM files_fts_docsize)");
  if (!fts_empty.ok()) return fts_empty.error();
  auto files_exist = query_bool(conn, "SELECT EXISTS (SELECT 1 FROM files)");
  if (!files_exist.ok()) return files_exist.error();
  if (*fts_empty && *files_exist) {
    // The update trigger would hand the empty index deletions of rows it never held; it is
    // made again once the texts are right.
    if (auto status = conn.exec("DROP TRIGGER IF EXISTS files_fts_update"); !status.ok()) {
      return status;
    }
    if (auto status = refresh_search_tokens(conn); !status.ok()) return status;
    if (auto status = create_objects(conn); !status.ok()) return status;
    if (auto status = conn.exec("INSERT INTO files_fts(files_fts) VALUES ('rebuild')");
        !status.ok()) {
      return status;
    }
  }
  return {};
}

}  // namespace

Status ensure_schema(Connection& conn) {
  auto earlier = query_bool(conn, kEarlierFullTextSql);
  if (!earlier.ok()) return earlier.error();
  if (*earlier) {
    // All or nothing: another connection writing meanwhile would leave rows the new index
    // lacks, and a failure half way would leave no index at all.
    auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
    if (!txn.ok()) return txn.error();
    if (auto status = create_schema(conn, true); !status.ok()) return status;  // rolled back
    if (auto status = txn->commit(); !status.ok()) return status;
    // The rebuild rewrote most of the file through the log; cut the log back now rather than
    // leave it at that size until the next pass.
    return checkpoint_truncate(conn);
  }
  return create_schema(conn, false);
}

namespace {

Result<bool> index_exists(Connection& conn, std::string_view name) {
  auto exists = query_int(
      conn, "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1)", name);
  if (!exists.ok()) return exists.error();
  return *exists != 0;
}

}  // namespace

Result<std::vector<SchemaObject>> drop_file_indexes(Connection& conn) {
  auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
  if (!txn.ok()) return txn.error();
  std::vector<SchemaObject> dropped;
  for (const SchemaObject& index : file_indexes()) {
    auto exists = index_exists(conn, index.name);
    if (!exists.ok()) return exists.error();
    // Missing already: a bulk load stopped before it had built them again.
    if (!*exists) continue;
    if (Status s = conn.exec("DROP INDEX " + std::string(index.name)); !s.ok()) return s.error();
    dropped.push_back(index);
  }
  if (Status s = txn->commit(); !s.ok()) return s.error();
  return dropped;
}

Status restore_file_indexes(Connection& conn, std::span<const SchemaObject> indexes) {
  if (indexes.empty()) return {};
  auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
  if (!txn.ok()) return txn.error();
  for (const SchemaObject& index : indexes) {
    // Another process's start may have put it back already; the statement then does nothing.
    if (Status s = conn.exec(index.sql); !s.ok()) return s;
  }
  return txn->commit();
}

}  // namespace quillo::index
