// The index database's connections, statements and transactions: a thin layer over SQLite.
//
// Every operation returns its result or the failure's text; a database failure carries the
// database's own message ("no such table: files", "database is locked"). Every value reaches
// SQL as a bound parameter, texts with their explicit length, so a NUL byte inside a text is
// stored and compared like any other character. A connection and its statements are used by
// one thread at a time; a statement must not outlive its connection. The SQLite handles are
// only declared here: a caller that reaches past this layer (raw()) includes <sqlite3.h> itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/platform/result.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;
struct sqlite3_module;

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
  Status bind_pointer(int index, void* pointer, const char* type);

  // Steps once: true when a row is ready, false when the statement has run to its end.
  Result<bool> step();
  // Steps to the end, skipping any rows.
  Status run();
  // Rewinds the statement and clears its bindings, for another run.
  void reset();

  // Columns of the current row, numbered from 0 (only after step() gave true).
  int column_type(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, ...
  bool column_is_null(int column) const;
  int64_t column_int64(int column) const;
  std::string column_text(int column) const;  // the whole text, NUL bytes included
  std::optional<int64_t> column_optional_int64(int column) const;  // NULL -> absent
  // column_text without the copy ("" for NULL): valid until the next step, reset or release.
  std::string_view column_text_view(int column) const;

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
  // Makes a virtual table module known to this connection, once, like define_function.
  Status define_module(const char* name, const sqlite3_module* module);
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

// The first column of `row` as text, by the strict reader: the row reader of one-column
// queries (read_rows).
Result<std::string> read_first_text(const Statement& row);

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

// Between two write steps of a long job (each in its own transaction, `step` long): cuts the
// log back when it holds more than 64 MiB, which readers that never pause would let grow by a
// step each time, then pauses as long as the step (at most 100 ms), so that a writer waiting
// on its busy timeout gets the lock in between.
Status between_write_steps(Connection& conn, std::chrono::steady_clock::duration step);

// Lets the connection read the database file through a memory mapping. Searches read
// thousands of rows from all over the file; mapped, they read the cached pages in place
// instead of copying each through a read call. The mapped pages the connection has touched
// count towards the process's resident memory (they stay the system's reclaimable file cache),
// so only the connections that answer searches use it, not the indexing pass or the watcher.
// Writes still go through the usual calls.
Status map_for_searches(Connection& conn);

}  // namespace quillo::index
