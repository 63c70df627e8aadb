// The index database: connections, statements, the schema and the store's queries.
//
// Every operation returns its result or the failure's text; a database failure carries the
// database's own message ("no such table: files", "database is locked"). Every value reaches
// SQL as a bound parameter, texts with their explicit length, so a NUL byte inside a text is
// stored and compared like any other character. A connection and its statements are used by
// one thread at a time; a statement must not outlive its connection.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/index/known_files.h"
#include "lib/index/records.h"
#include "lib/index/schema.h"
#include "lib/platform/clock.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/result.h"

namespace quillo::index {

class Connection;

// One prepared statement. Either owned (finalized when destroyed) or borrowed from its
// connection's cache (reset and unbound when destroyed, ready for the next borrower).
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. A failure carries the database's message.
  Status bind_int64(int index, int64_t value);
  Status bind_optional_int64(int index, std::optional<int64_t> value);  // absent binds NULL
  Status bind_text(int index, std::string_view value);
  Status bind_null(int index);
  // Binds `pointer` for SQL functions that ask for the same `type` text; it is not owned and
  // must stay valid while the statement runs. `type` must outlive the binding.
  Status bind_pointer(int index, void* pointer, const char* type) {
    if (sqlite3_bind_pointer(stmt_, index, pointer, type, nullptr) != SQLITE_OK) return failure();
    return {};
  }

  // Steps once: true when a row is ready, false when the statement has run to its end.
  Result<bool> step();
  // Steps to the end, skipping any rows.
  Status run();
  // Rewinds the statement and clears its bindings, for another run.
  void reset();

  // Columns of the current row, numbered from 0 (only after step() gave true).
  int column_type(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, ...
  bool column_is_null(int column) const { return column_type(column) == SQLITE_NULL; }
  int64_t column_int64(int column) const;
  std::string column_text(int column) const;  // the whole text, NUL bytes included
  std::optional<int64_t> column_optional_int64(int column) const {  // NULL -> absent
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(stmt_, column);
  }
  // column_text without the copy ("" for NULL): valid until the next step, reset or release.
  std::string_view column_text_view(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const auto bytes = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
    return text == nullptr ? std::string_view() : std::string_view(text, bytes);
  }

  // Steps to the end, calling `on_row()` with each row ready; `on_row` returns nothing, or a
  // Status whose failure stops the steps and is returned. A failing step is returned too.
  template <class OnRow>
  Status for_each_row(OnRow&& on_row) {
    while (true) {
      auto row = step();
      if (!row.ok()) return row.error();
      if (!*row) return {};
      if constexpr (std::is_void_v<decltype(on_row())>) {
        on_row();
      } else if (auto s = on_row(); !s.ok()) {
        return s;
      }
    }
  }

  // Steps to the end and gives `read_row(row)` of every row, in order, `row` being this
  // statement at that row; `read_row` returns a Result, whose failure stops the steps and is
  // returned, as is a failing step.
  template <class ReadRow>
  auto read_rows(ReadRow&& read_row) {
    using Row = std::remove_cvref_t<decltype(*read_row(std::as_const(*this)))>;
    std::vector<Row> rows;
    Status done = for_each_row([&]() -> Status {
      auto row = read_row(std::as_const(*this));
      if (!row.ok()) return row.error();
      rows.push_back(std::move(*row));
      return {};
    });
    if (!done.ok()) return Result<std::vector<Row>>(done.error());
    return Result<std::vector<Row>>(std::move(rows));
  }

  // Strict readers: fail unless the column holds that storage class ("Invalid column type
  // Null at index: 1, name: path"); texts must also be valid UTF-8.
  Result<int64_t> read_int64(int column) const;
  Result<std::optional<int64_t>> read_optional_int64(int column) const;  // NULL -> absent
  Result<std::string> read_text(int column) const;
  // read_text without the copy: the view is valid until the next step, reset or release.
  Result<std::string_view> read_text_view(int column) const;
  Result<std::optional<std::string>> read_optional_text(int column) const;  // NULL -> absent

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  struct CacheEntry {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  Statement(sqlite3_stmt* stmt, CacheEntry* entry) : stmt_(stmt), entry_(entry) {}
  std::string error_message() const;
  Error failure() const;  // the database's latest failure, with its kind
  std::string column_type_error(int column) const;
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  CacheEntry* entry_ = nullptr;  // set when borrowed from the connection's cache
};

// One open database connection; closed (with its cached statements) when destroyed.
class Connection {
 public:
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // A fresh statement for the first SQL statement in `sql`.
  Result<Statement> prepare(std::string_view sql);
  // A statement from this connection's cache, prepared on first use and kept for the
  // connection's life; for statements that run often. When the cached one is still borrowed
  // (a nested use of the same SQL), a fresh one is given instead.
  Result<Statement> prepare_cached(std::string_view sql);
  // Runs a batch of statements without parameters, stopping at the first failure.
  Status exec(std::string_view sql);

  // The database's message for the latest failure on this connection.
  std::string error_message() const;
  // That failure with its kind and SQLite's extended result code.
  Error failure() const;
  // Makes a deterministic SQL function known to this connection, once: a later call with the
  // same name does nothing. Defining a function expires every prepared statement of the
  // connection, so it is done on first need and never again.
  using SqlFunction = void (*)(sqlite3_context*, int, sqlite3_value**);
  Status define_function(const char* name, int arguments, SqlFunction function);
  // True while an explicit transaction is open.
  bool in_transaction() const;
  int64_t last_insert_rowid() const;
  sqlite3* raw() const;

 private:
  friend Result<Connection> open_index_connection(std::string_view path);
  explicit Connection(sqlite3* db);
  struct Impl;
  std::unique_ptr<Impl> impl_;  // on the heap, so cached statements keep their address
};

// The first column of the first row `sql` gives, as an integer (a pragma's value, a count),
// with `text`, when given, bound to ?1. Fails with the database's message, or when there is no
// row.
Result<int64_t> query_int(Connection& conn, std::string_view sql,
                          std::optional<std::string_view> text = std::nullopt);

enum class TransactionKind { kDeferred, kImmediate };

// An explicit transaction on one connection. Rolled back when destroyed without commit().
class Transaction {
 public:
  // BEGIN (DEFERRED or IMMEDIATE). Fails with the database's message.
  static Result<Transaction> begin(Connection& conn,
                                   TransactionKind kind = TransactionKind::kDeferred);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // COMMIT. When the commit fails (a busy database, a deferred constraint), the transaction
  // is rolled back, so the connection is never left inside a dead transaction; the commit's
  // message is returned. The transaction is over after this call either way.
  Status commit();
  // ROLLBACK now; the transaction is over after this call.
  Status rollback();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

// Opens (creating when missing) the database file at `path` for reading and writing, then sets
// a 10 s busy timeout, write-ahead logging, synchronous NORMAL and a 64 MiB limit on the log
// file that a checkpoint leaves, in that order. Fails when the path is not valid UTF-8 or holds
// a NUL, when the folder does not exist, or when a step fails; a half-opened connection is
// closed again.
Result<Connection> open_index_connection(std::string_view path);

// Copies every page of the write-ahead log into the database and empties the log file, waiting
// (up to the busy timeout) for readers that still need its pages; when one still does, it copies
// what it can and the log is left for a later checkpoint, which is no failure. The indexing pass
// calls it at its end; a writer of a large batch of changes calls it after the batch. Fails with
// the database's message.
Status checkpoint_truncate(Connection& conn);

// Lets the connection read the database file through a memory mapping. Searches read
// thousands of rows from all over the file; mapped, they read the cached pages in place
// instead of copying each through a read call. The mapped pages the connection has touched
// count towards the process's resident memory (they stay the system's reclaimable file cache),
// so only the connections that answer searches use it, not the indexing pass or the watcher.
// Writes still go through the usual calls.
Status map_for_searches(Connection& conn);

// Creates every missing table, index, the full-text table and its triggers, and the history
// tables (schema_objects(), in that order), stopping at the first failing statement (what ran
// before stays). Then rebuilds the
// full-text index when it holds no document while `files` has rows: that repairs a database
// whose rows were written before its full-text table or its triggers existed. On a full
// schema it changes nothing.
//
// The full-text table indexes each row's `search_tokens`, the text that searches compare their
// lower-cased words with. A database whose full-text table still indexes `name` and `path`
// as they stand is brought to that form in one transaction: the old table and its triggers
// are dropped, the new ones made and filled. Before any rebuild, rows whose `search_tokens`
// is not what index_file writes are rewritten.
Status ensure_schema(Connection& conn);

// The `search_tokens` stored with a file: its name lower-cased, one blank, its path text
// lower-cased (by lower_for_search, as the words of a search are), a NUL written as U+FFFD.
std::string search_tokens_text(std::string_view name, std::string_view path_text);

// Drops the schema's indexes on `files` (file_indexes) that the database holds, in one
// transaction, and returns what it dropped, oldest first. For a bulk load: rows reach a table
// without indexes at a fraction of the cost of keeping each index in step, and an index built
// afterwards from the finished table costs one sort. The index that the UNIQUE path makes, the
// full-text table and its triggers are left as they are, so it stays in step with `files`
// throughout. Fails with the database's message, dropping nothing.
Result<std::vector<SchemaObject>> drop_file_indexes(Connection& conn);
// Creates those of `indexes` that are missing, by their own statements, in one transaction (so
// a process stopped meanwhile leaves none of them half made). Fails with the database's
// message, creating none.
Status restore_file_indexes(Connection& conn, std::span<const SchemaObject> indexes);

// The columns that every query yielding files selects, in this order.
inline constexpr std::string_view kFileColumns =
    "id, path, name, extension, size_bytes, created_at, modified_at, indexed_at, source_root";

// The `name` stored for `path`: its last component when that is valid UTF-8, else "".
std::string file_name_text(std::string_view path);
// The `extension` stored for `path`: after the last dot of the last component (not a leading
// dot), fully lower-cased; "" when there is none, when the name ends in a dot or when that
// part is not valid UTF-8.
std::string file_extension_text(std::string_view path);

// The values index_file writes for one file, but for indexed_at and source_root.
struct FileRow {
  std::string path;  // lossy text
  std::string name;
  std::string extension;
  std::string search_tokens;
  int64_t size_bytes = 0;
  std::optional<int64_t> created_at;
  std::optional<int64_t> modified_at;
};
// The row of the file at `path` (raw bytes) with the metadata `meta` read for it.
FileRow file_row(std::string_view path, const platform::FileMeta& meta);
// The columns of a FileRow, in the order bind_file_row binds them.
inline constexpr std::string_view kFileRowColumns =
    "path, name, extension, size_bytes, created_at, modified_at, search_tokens";
// Binds the values of `row` to the parameters ?1 to ?7 of `stmt`, one per kFileRowColumns.
Status bind_file_row(Statement& stmt, const FileRow& row);

// The end of every statement that writes file rows: a row already stored for the path keeps
// its id, every other column follows the new values.
inline constexpr std::string_view kFileRowUpsert =
    " ON CONFLICT(path) DO UPDATE SET name = excluded.name, extension = excluded.extension, "
    "size_bytes = excluded.size_bytes, created_at = excluded.created_at, "
    "modified_at = excluded.modified_at, indexed_at = excluded.indexed_at, "
    "source_root = excluded.source_root, search_tokens = excluded.search_tokens";

// Inserts or updates the row of one file from its current metadata (links followed): name,
// extension, path (lossy text), size, birth and change times, indexed_at from `clock`,
// `source_root` as given. An existing row with the same path keeps its id. When no metadata
// can be read nothing is written and the system's text is returned; a database failure
// returns the database's message.
Status index_file(Connection& conn, std::string_view path, std::string_view source_root,
                  const platform::Clock& clock = platform::system_clock());
// The same write from metadata the caller has already read, so that the row describes exactly
// the entry the caller judged (a caller that refuses links reads without following them).
Status index_file_with_meta(Connection& conn, std::string_view path, const platform::FileMeta& meta,
                            std::string_view source_root,
                            const platform::Clock& clock = platform::system_clock());

// Removes the row of `path` (exact text), if any.
Status delete_file_row(Connection& conn, std::string_view path);

// Maps the current row (the kFileColumns, in order, from column 0) to a FileRecord. NULL in
// created_at or modified_at gives an absent value; any other NULL or a value of another type
// fails.
Result<FileRecord> read_file_record(const Statement& row);
// Steps `stmt` to its end and maps every row; the first failing row fails the whole call.
Result<std::vector<FileRecord>> read_file_records(Statement& stmt);

// Every file stored under exactly `source_root`: path -> (modified_at, size_bytes). Fails on
// the first row whose path is not valid UTF-8 text or whose numbers are not integers (NULL
// allowed for modified_at), with the same texts as the strict readers.
Result<KnownFiles> read_known_files(Connection& conn, std::string_view source_root);

// The roots' paths, oldest first.
Result<std::vector<std::string>> list_scan_root_paths(Connection& conn);
// Deletes every file whose source_root is not the path of a scan root: inside the caller's
// transaction at once, outside one in the bounded steps of delete_rows_of_removed_root, each
// root checked again under the write lock. Returns the number of rows deleted.
Result<int64_t> delete_rows_of_unlisted_roots(Connection& conn);
// Every root, the most recently added first.
Result<std::vector<ScanRoot>> query_scan_roots(Connection& conn);
// Adds a root; a path that is already a root leaves its row (id, added_at) as it is.
Status insert_scan_root(Connection& conn, std::string_view path_text, int64_t added_at);
// Removes one root and every file stored under exactly its path text, all or nothing: the
// deletes run in one transaction (or inside the caller's, when one is open). A file that also
// lies below a root that stays is not deleted but handed to that root (the newest one, when
// several hold it), unless a pass over that root would never reach it for a folder name on the
// way. Answers the removed root's path; an unknown id deletes nothing and answers none.
Result<std::optional<std::string>> delete_scan_root(Connection& conn, int64_t id);

// Removes one root as the command does, in write steps that each hold the write lock briefly:
// first the root leaves the list and hands its nested rows over as delete_scan_root does, in one
// short transaction; then its rows go, at most `step_rows` in each transaction of their own.
// When more rows go than stay and at most `rewrite_rows` stay, the table is instead emptied and
// those rows written back, in one step bounded by their number. Searches on other connections
// meanwhile see the rows that are still there. A failure after the first step answers its text
// and leaves rows of no listed root, which the next pass deletes, as it does those of a removal
// cut short by a crash.
inline constexpr int64_t kRemovalStepRows = 2'000;
inline constexpr int64_t kRemovalRewriteRows = 25'000;
Result<std::optional<std::string>> remove_scan_root_in_steps(
    Connection& conn, int64_t id, int64_t step_rows = kRemovalStepRows,
    int64_t rewrite_rows = kRemovalRewriteRows);

// Deletes the rows stored under exactly `root` while no scan root has that path text (rows a
// pass or the watcher wrote for a root just removed). Inside the caller's transaction they go
// at once; outside one, in the steps of remove_scan_root_in_steps.
Status delete_rows_of_removed_root(Connection& conn, std::string_view root);

// The `limit` newest rows, in the search's row order (by modified_at, else created_at, else
// indexed_at, newest first; ties by the rest of the order).
Result<std::vector<FileRecord>> read_newest_file_rows(Connection& conn, int64_t limit);

// The 20,000 most recently changed files: read_newest_file_rows at kRecentCandidateLimit.
Result<std::vector<FileRecord>> recent_file_candidates(Connection& conn);
inline constexpr int64_t kRecentCandidateLimit = 20'000;

// Totals of the index; on an empty database counts 0, latest_indexed_at absent, size 0.
Result<DashboardStats> query_dashboard_stats(Connection& conn);

// The records of the first 200 paths, in list order, each looked up by exact text; a path
// without a row is skipped, one given twice yields its record twice.
Result<std::vector<FileRecord>> query_files_by_paths(Connection& conn,
                                                     const std::vector<std::string>& paths);
inline constexpr size_t kPathLookupLimit = 200;

// The distinct non-empty extensions, most frequent first, ties in byte order, at most 80.
Result<std::vector<std::string>> query_file_extensions(Connection& conn);

}  // namespace quillo::index
