#include "lib/index/schema_upgrade.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/index/database.h"
#include "lib/index/file_rows.h"
#include "lib/index/indexer.h"
#include "lib/index/schema.h"

namespace quillo::index {

namespace {

Result<bool> query_bool(Connection& conn, std::string_view sql) {
  auto value = query_int(conn, sql);
  if (!value.ok()) return value.error();
  return *value != 0;
}

// The first form of the full-text table indexed `name` and `path` as they stand, folded only by
// the tokenizer's own rules, which the fully lower-cased words of a search do not always meet
// (a capital I with a dot lower-cases to "i" and a combining dot; the tokenizer keeps it).
constexpr std::string_view kIndexesRawNamesSql =
    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE name = 'files_fts') AND NOT EXISTS "
    "(SELECT 1 FROM pragma_table_info('files_fts') WHERE name = 'search_tokens')";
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

constexpr std::string_view kReadsFromFilesSql =
    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'files_fts' AND "
    "sql LIKE '%content=''files'',%') AND EXISTS (SELECT 1 FROM pragma_table_info('files_fts') "
    "WHERE name = 'search_tokens')";

// Only the options change: the column, the row id and the tokenizer stay, and with them the
// index the table has built, so the table's own tables are kept as they are.
constexpr std::string_view kDeclareViewSql =
    "UPDATE sqlite_master SET sql = replace(sql, 'content=''files'',', "
    "'content=''files_fts_text'',') WHERE type = 'table' AND name = 'files_fts'";

// Records that every row is to be rewritten, from the first on: rows a step of an earlier
// release rewrote hold what that release wrote.
constexpr std::string_view kRewriteFromTheFirstRow =
    "CREATE TABLE IF NOT EXISTS upgrade_search_tokens_pending (next_id INTEGER NOT NULL); "
    "DELETE FROM upgrade_search_tokens_pending; "
    "INSERT INTO upgrade_search_tokens_pending (next_id) VALUES (0);";

// The view of the release before indexed every ASCII path whole; it knew no kIndexedByRule.
constexpr std::string_view kIndexesWholePathsSql =
    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'view' AND "
    "name = 'files_fts_text' AND sql NOT LIKE '%<> ''/''%')";

Status declare_view_as_content(Connection& conn) {
  // The table's declaration is the one thing SQL cannot alter; SQLite lets a connection write
  // it with writable_schema on. The DDL of the same transaction moves the schema's version on,
  // so every other connection reads the new declaration before its next statement.
  if (auto on = conn.exec("PRAGMA writable_schema = ON"); !on.ok()) return on;
  Status declared = conn.exec(kDeclareViewSql);
  Status off = conn.exec("PRAGMA writable_schema = OFF");
  if (!declared.ok()) return declared;
  return off;
}

// The view and the triggers say what text the index holds for a row; they are replaced
// together, the table and its index staying as they are.
Status replace_full_text_triggers(Connection& conn) {
  if (auto s = conn.exec("DROP TRIGGER IF EXISTS files_fts_insert; "
                         "DROP TRIGGER IF EXISTS files_fts_delete; "
                         "DROP TRIGGER IF EXISTS files_fts_update; "
                         "DROP VIEW IF EXISTS files_fts_text;");
      !s.ok()) {
    return s;
  }
  for (const SchemaObject& object : schema_objects()) {
    if (object.kind != SchemaKind::kView && object.kind != SchemaKind::kTrigger) continue;
    if (auto s = conn.exec(object.sql); !s.ok()) return s;
  }
  return {};
}

}  // namespace

Status ensure_schema(Connection& conn) {
  auto raw_names = query_bool(conn, kIndexesRawNamesSql);
  if (!raw_names.ok()) return raw_names.error();
  if (*raw_names) {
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
  // The form of the release before keeps its index: the table is declared anew in one short
  // transaction and its rows are rewritten later in steps.
  auto reads_from_files = reads_search_tokens_from_files(conn);
  if (!reads_from_files.ok()) return reads_from_files.error();
  if (*reads_from_files) {
    if (auto status = adopt_full_text_view(conn); !status.ok()) return status;
  }
  // The release before reads through the view already; only its rule for ASCII paths is new.
  auto whole_paths = query_bool(conn, kIndexesWholePathsSql);
  if (!whole_paths.ok()) return whole_paths.error();
  if (*whole_paths) {
    if (auto status = adopt_text_below_roots(conn); !status.ok()) return status;
  }
  if (auto status = create_schema(conn, false); !status.ok()) return status;
  auto merging = full_text_merging(conn);
  if (!merging.ok()) return merging.error();
  if (*merging != kFullTextMerging) return set_full_text_merging(conn, kFullTextMerging);
  return {};
}

Result<int64_t> full_text_merging(Connection& conn) {
  return query_int(conn,
                   "SELECT COALESCE((SELECT v FROM files_fts_config WHERE k = 'automerge'), " +
                       std::to_string(kFullTextMerging) + ")");
}

Status set_full_text_merging(Connection& conn, int segments) {
  return conn.exec("INSERT INTO files_fts(files_fts, rank) VALUES ('automerge', " +
                   std::to_string(segments) + ")");
}

Result<bool> reads_search_tokens_from_files(Connection& conn) {
  return query_bool(conn, kReadsFromFilesSql);
}

Status adopt_full_text_view(Connection& conn) {
  {
    auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
    if (!txn.ok()) return txn.error();
    // Another process may have done it while this one waited for the lock.
    auto earlier = reads_search_tokens_from_files(conn);
    if (!earlier.ok()) return earlier.error();
    if (!*earlier) return txn->commit();
    if (auto s = declare_view_as_content(conn); !s.ok()) return s;  // rolled back
    if (auto s = replace_full_text_triggers(conn); !s.ok()) return s;
    if (auto s = conn.exec(kRewriteFromTheFirstRow); !s.ok()) return s;
    if (auto s = txn->commit(); !s.ok()) return s;
  }
  // This connection still holds the table as it was declared when its schema was read; RESET
  // reads the schema again.
  return conn.exec("PRAGMA writable_schema = RESET");
}

Status adopt_text_below_roots(Connection& conn) {
  auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
  if (!txn.ok()) return txn.error();
  auto whole_paths = query_bool(conn, kIndexesWholePathsSql);
  if (!whole_paths.ok()) return whole_paths.error();
  if (!*whole_paths) return txn->commit();
  // Rows keep the "" they hold, which the new view indexes as the old one did, until a step
  // writes kIndexedByRule and the update trigger hands the index the row's shorter text.
  if (auto s = replace_full_text_triggers(conn); !s.ok()) return s;  // rolled back
  if (auto s = conn.exec(kRewriteFromTheFirstRow); !s.ok()) return s;
  return txn->commit();
}

Result<bool> search_tokens_rewrite_pending(Connection& conn) {
  return query_bool(conn,
                    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                    "name = 'upgrade_search_tokens_pending')");
}

namespace {

// The pending rewrite's next_id once every row is rewritten: the full-text index is being
// merged.
constexpr int64_t kMergingFullText = -1;

// Pages a merge step writes at most: about 2 MB, a step of the order of a rewrite step's time.
constexpr int kMergePages = 500;

// One bounded step of merging the full-text index's segments into one, inside the caller's
// transaction; answers whether it found anything to merge. The index keeps what a rewritten
// row replaced, marked deleted, until its segment is merged with the one holding the old
// entry, so without a merge the upgrade would leave the index larger than before. A negative
// page count merges segments of every level, as the 'optimize' command does at once; SQLite
// counts at least two changes for a merge that did work.
Result<bool> merge_full_text_step(Connection& conn) {
  const int64_t before = sqlite3_total_changes64(conn.raw());
  if (auto s = conn.exec("INSERT INTO files_fts(files_fts, rank) VALUES ('merge', " +
                         std::to_string(-kMergePages) + ")");
      !s.ok()) {
    return s.error();
  }
  return sqlite3_total_changes64(conn.raw()) - before >= 2;
}

}  // namespace

Result<bool> rewrite_search_tokens_step(Connection& conn, int64_t rows) {
  auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
  if (!txn.ok()) return txn.error();
  auto pending = search_tokens_rewrite_pending(conn);
  if (!pending.ok()) return pending.error();
  if (!*pending) {
    if (auto s = txn->commit(); !s.ok()) return s.error();
    return false;
  }
  auto from =
      query_int(conn, "SELECT COALESCE(MAX(next_id), 0) FROM upgrade_search_tokens_pending");
  if (!from.ok()) return from.error();
  if (*from == kMergingFullText) {
    auto merged = merge_full_text_step(conn);
    if (!merged.ok()) return merged.error();
    if (!*merged) {
      if (auto s = conn.exec("DROP TABLE upgrade_search_tokens_pending"); !s.ok()) return s.error();
    }
    if (auto s = txn->commit(); !s.ok()) return s.error();
    return *merged;
  }

  std::vector<std::pair<int64_t, std::string>> stale;
  int64_t read = 0;
  int64_t last_id = *from;
  {
    auto select = conn.prepare(
        "SELECT id, name, path, search_tokens FROM files WHERE id > ?1 ORDER BY id LIMIT ?2");
    if (!select.ok()) return select.error();
    if (auto s = select->bind_int64(1, *from); !s.ok()) return s.error();
    if (auto s = select->bind_int64(2, rows); !s.ok()) return s.error();
    Status done = select->for_each_row([&] {
      ++read;
      last_id = select->column_int64(0);
      std::string tokens =
          search_tokens_text(select->column_text_view(1), select->column_text_view(2));
      if (tokens != select->column_text_view(3)) stale.emplace_back(last_id, std::move(tokens));
    });
    if (!done.ok()) return done.error();
  }
  auto update = conn.prepare("UPDATE files SET search_tokens = ?2 WHERE id = ?1");
  if (!update.ok()) return update.error();
  for (const auto& [id, tokens] : stale) {
    update->reset();
    if (auto s = update->bind_int64(1, id); !s.ok()) return s.error();
    if (auto s = update->bind_text(2, tokens); !s.ok()) return s.error();
    if (auto s = update->run(); !s.ok()) return s.error();
  }
  // Rows written from now on already hold the present form, so the end of the table read
  // once is the end of the rewrite; the index's merge follows.
  const int64_t next = read == rows ? last_id : kMergingFullText;
  if (auto s =
          conn.exec("UPDATE upgrade_search_tokens_pending SET next_id = " + std::to_string(next));
      !s.ok()) {
    return s.error();
  }
  if (auto s = txn->commit(); !s.ok()) return s.error();
  return true;
}

Status rewrite_search_tokens(Connection& conn, int64_t rows,
                             const std::function<Status()>& between_steps) {
  auto pending = search_tokens_rewrite_pending(conn);
  if (!pending.ok()) return pending.error();
  if (!*pending) return {};
  if (Status s = conn.exec("PRAGMA wal_autocheckpoint = 0"); !s.ok()) return s;
  Status rewritten = [&]() -> Status {
    while (true) {
      auto more = rewrite_search_tokens_step(conn, rows);
      if (!more.ok()) return more.error();
      if (!*more) return {};
      if (Status s = between_steps(); !s.ok()) return s;
    }
  }();
  Status restored = conn.exec("PRAGMA wal_autocheckpoint = 1000");  // SQLite's default
  if (!rewritten.ok()) return rewritten;
  if (!restored.ok()) return restored;
  // The rows were rewritten through the log; cut it back rather than leave it at that size
  // until the next pass.
  return checkpoint_truncate(conn);
}

void rewrite_search_tokens_in_background(std::string database, std::function<void()> done) {
  // Called once the thread is done, or at once when no thread starts.
  auto finished = std::make_shared<std::function<void()>>(std::move(done));
  const auto run = [database = std::move(database), finished] {
    {
      auto conn = open_index_connection(database);
      if (conn.ok()) {
        auto step_began = std::chrono::steady_clock::now();
        (void)rewrite_search_tokens(*conn, kRewriteStepRows, [&] {
          Status s = between_write_steps(*conn, std::chrono::steady_clock::now() - step_began);
          step_began = std::chrono::steady_clock::now();
          return s;
        });
      }
    }
    (*finished)();
  };
  if (!start_detached_thread(run).ok()) (*finished)();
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
