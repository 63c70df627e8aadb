#include "lib/index/store.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "lib/index/file_search.h"
#include "lib/index/name_rules.h"
#include "lib/index/row_order.h"
#include "lib/index/schema.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/unicode.h"

namespace quillo::index {
namespace {

ErrorKind sqlite_error_kind(int extended_code) {
  switch (extended_code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorKind::kBusy;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
      return ErrorKind::kIo;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ErrorKind::kDenied;
    case SQLITE_CONSTRAINT:
      return extended_code == SQLITE_CONSTRAINT_UNIQUE ||
                     extended_code == SQLITE_CONSTRAINT_PRIMARYKEY
                 ? ErrorKind::kExists
                 : ErrorKind::kInvalid;
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
      return ErrorKind::kInvalid;
    default:
      return ErrorKind::kOther;
  }
}

// The connection's latest failure, with `text` when SQLite handed its own message apart.
Error db_error(sqlite3* db, std::string text) {
  const int code = sqlite3_extended_errcode(db);
  return make_error(sqlite_error_kind(code), std::move(text), code);
}
Error db_error(sqlite3* db) { return db_error(db, sqlite3_errmsg(db)); }

Result<std::string> read_first_text(const Statement& row) { return row.read_text(0); }

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// is_valid_utf8, with a plain-ASCII start passed over eight bytes at a time: most paths are
// ASCII throughout or up to a late accent. The rest is checked from its first byte above 0x7F,
// which begins a character, since everything before it is ASCII.
bool is_valid_utf8_text(std::string_view text) {
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    if (word & 0x8080808080808080ULL) break;
  }
  return platform::is_valid_utf8(text.substr(at));
}

}  // namespace

// ---- Statement ------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), entry_(std::exchange(other.entry_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (entry_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    entry_->in_use = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  entry_ = nullptr;
}

std::string Statement::error_message() const { return sqlite3_errmsg(sqlite3_db_handle(stmt_)); }

Error Statement::failure() const { return db_error(sqlite3_db_handle(stmt_)); }

Status Statement::bind_int64(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return failure();
  return {};
}

Status Statement::bind_optional_int64(int index, std::optional<int64_t> value) {
  return value ? bind_int64(index, *value) : bind_null(index);
}

Status Statement::bind_text(int index, std::string_view value) {
  // The explicit length keeps a NUL inside the text from cutting it short.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    return failure();
  }
  return {};
}

Status Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return failure();
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return failure();
}

Status Statement::run() {
  while (true) {
    auto row = step();
    if (!row.ok()) return row.error();
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }

int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int bytes = sqlite3_column_bytes(stmt_, column);
  return text == nullptr ? std::string() : std::string(text, static_cast<size_t>(bytes));
}

std::string Statement::column_type_error(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return std::string("Invalid column type ") + storage_class_name(column_type(column)) +
         " at index: " + std::to_string(column) + ", name: " + (name ? name : "");
}

Result<int64_t> Statement::read_int64(int column) const {
  if (column < 0 || column >= sqlite3_column_count(stmt_)) {
    return make_error("Invalid column index: " + std::to_string(column));
  }
  if (column_type(column) != SQLITE_INTEGER) return make_error(column_type_error(column));
  return column_int64(column);
}

Result<std::optional<int64_t>> Statement::read_optional_int64(int column) const {
  if (column >= 0 && column < sqlite3_column_count(stmt_) && column_is_null(column)) {
    return std::optional<int64_t>();
  }
  auto value = read_int64(column);
  if (!value.ok()) return value.error();
  return std::optional<int64_t>(*value);
}

Result<std::string_view> Statement::read_text_view(int column) const {
  if (column < 0 || column >= sqlite3_column_count(stmt_)) {
    return make_error("Invalid column index: " + std::to_string(column));
  }
  if (column_type(column) != SQLITE_TEXT) return make_error(column_type_error(column));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const auto bytes = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
  const std::string_view text =
      data == nullptr ? std::string_view() : std::string_view(data, bytes);
  // The database stores whatever bytes a writer bound as text, so its texts are checked here
  // rather than trusted.
  if (!is_valid_utf8_text(text)) {
    const char* name = sqlite3_column_name(stmt_, column);
    return make_error("Invalid UTF-8 text at index: " + std::to_string(column) +
                      ", name: " + (name ? name : ""));
  }
  return text;
}

Result<std::string> Statement::read_text(int column) const {
  auto text = read_text_view(column);
  if (!text.ok()) return text.error();
  return std::string(*text);
}

Result<std::optional<std::string>> Statement::read_optional_text(int column) const {
  if (column >= 0 && column < sqlite3_column_count(stmt_) && column_is_null(column)) {
    return std::optional<std::string>();
  }
  auto value = read_text(column);
  if (!value.ok()) return value.error();
  return std::optional<std::string>(std::move(*value));
}

// ---- Connection -----------------------------------------------------------------------------

namespace {

// Lets the cache be searched with the caller's string_view, without building a key string on
// every call of a hot statement.
struct SqlHash {
  using is_transparent = void;
  size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
};

}  // namespace

struct Connection::Impl {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Statement::CacheEntry>, SqlHash, std::equal_to<>>
      cache;
  std::vector<std::string> functions;  // the SQL functions define_function has made known

  ~Impl() {
    for (auto& [sql, entry] : cache) sqlite3_finalize(entry->stmt);
    cache.clear();
    sqlite3_close_v2(db);
  }
};

Connection::Connection(sqlite3* db) : impl_(std::make_unique<Impl>()) { impl_->db = db; }
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

sqlite3* Connection::raw() const { return impl_->db; }

std::string Connection::error_message() const { return sqlite3_errmsg(impl_->db); }

Error Connection::failure() const { return db_error(impl_->db); }

Status Connection::define_function(const char* name, int arguments, SqlFunction function) {
  if (std::find(impl_->functions.begin(), impl_->functions.end(), name) != impl_->functions.end()) {
    return {};
  }
  if (sqlite3_create_function_v2(impl_->db, name, arguments,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                 function, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return db_error(impl_->db);
  }
  impl_->functions.emplace_back(name);
  return {};
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(impl_->db) == 0; }

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(impl_->db); }

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(impl_->db, sql.data(), static_cast<int>(sql.size()), 0, &stmt, nullptr) !=
      SQLITE_OK) {
    return db_error(impl_->db);
  }
  if (stmt == nullptr) return make_error("not an SQL statement");
  return Statement(stmt, nullptr);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  auto found = impl_->cache.find(sql);
  if (found != impl_->cache.end()) {
    if (found->second->in_use) return prepare(sql);
    found->second->in_use = true;
    return Statement(found->second->stmt, found->second.get());
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(impl_->db, sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    return db_error(impl_->db);
  }
  if (stmt == nullptr) return make_error("not an SQL statement");
  auto entry = std::make_unique<Statement::CacheEntry>();
  entry->stmt = stmt;
  entry->in_use = true;
  Statement::CacheEntry* raw_entry = entry.get();
  impl_->cache.emplace(std::string(sql), std::move(entry));
  return Statement(stmt, raw_entry);
}

Status Connection::exec(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(impl_->db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message ? message : sqlite3_errmsg(impl_->db);
    sqlite3_free(message);
    return db_error(impl_->db, std::move(error));
  }
  return {};
}

// ---- Transaction ----------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn, TransactionKind kind) {
  auto status = conn.exec(kind == TransactionKind::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!status.ok()) return status.error();
  return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() {
  if (conn_ != nullptr) (void)rollback();
}

Status Transaction::commit() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn == nullptr) return make_error("the transaction is already over");
  auto status = conn->exec("COMMIT");
  if (!status.ok() && conn->in_transaction()) {
    // A failed COMMIT leaves the transaction open; later statements on this connection would
    // silently join it and be lost with it.
    (void)conn->exec("ROLLBACK");
  }
  return status;
}

Status Transaction::rollback() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn == nullptr) return make_error("the transaction is already over");
  // Some failures (a full disk, an I/O error) roll the transaction back by themselves.
  if (!conn->in_transaction()) return {};
  return conn->exec("ROLLBACK");
}

Result<int64_t> query_int(Connection& conn, std::string_view sql,
                          std::optional<std::string_view> text) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return stmt.error();
  if (text) {
    if (auto s = stmt->bind_text(1, *text); !s.ok()) return s.error();
  }
  auto row = stmt->step();
  if (!row.ok()) return row.error();
  if (!*row) return make_error("the query gave no row");
  return stmt->column_int64(0);
}

// ---- Opening and schema ---------------------------------------------------------------------

Result<Connection> open_index_connection(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return make_error("invalid database path: it holds a NUL byte");
  }
  if (!platform::is_valid_utf8(path)) {
    return make_error("invalid database path: it is not valid UTF-8");
  }
  const std::string c_path(path);
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(c_path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error failure = db ? db_error(db) : make_error(sqlite_error_kind(rc), sqlite3_errstr(rc), rc);
    sqlite3_close_v2(db);
    return failure;
  }
  Connection conn(db);  // closes the handle on every failure below
  if (sqlite3_busy_timeout(db, 10'000) != SQLITE_OK) return db_error(db);
  // The log is cut back to its limit each time a checkpoint resets it, so a long pass or a
  // burst of changes leaves no file of hundreds of megabytes behind.
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                             "PRAGMA journal_size_limit = 67108864"}) {
    auto stmt = conn.prepare(pragma);
    if (!stmt.ok()) return stmt.error();
    auto done = stmt->run();
    if (!done.ok()) return done.error();
  }
  return conn;
}

Status checkpoint_truncate(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!stmt.ok()) return stmt.error();
  return stmt->run();
}

Status map_for_searches(Connection& conn) {
  // SQLite's own ceiling; a larger value is cut to it.
  return conn.exec("PRAGMA mmap_size = 2147418112");
}

namespace {

Result<bool> query_bool(Connection& conn, std::string_view sql) {
  auto value = query_int(conn, sql);
  if (!value.ok()) return value.error();
  return *value != 0;
}

// An earlier form of the full-text table indexed `name` and `path` as they stand, folded only by
// the tokenizer's own rules, which the fully lower-cased words of a search do not always meet
// (a capital I with a dot lower-cases to "i" and a combining dot; the tokenizer keeps it).
constexpr std::string_view kIndexesRawNamesSql =
    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE name = 'files_fts') AND NOT EXISTS "
    "(SELECT 1 FROM pragma_table_info('files_fts') WHERE name = 'search_tokens')";
constexpr std::string_view kDropFullText =
    "DROP TRIGGER IF EXISTS files_fts_insert; DROP TRIGGER IF EXISTS files_fts_delete; "
    "DROP TRIGGER IF EXISTS files_fts_update; DROP TABLE IF EXISTS files_fts;";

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
  auto raw_names = query_bool(conn, kIndexesRawNamesSql);
  if (!raw_names.ok()) return raw_names.error();
  if (*raw_names) {
    // All or nothing: another connection writing meanwhile would leave rows the new index
    // lacks, and a failure half way would leave no index at all.
    auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
    if (!txn.ok()) return txn.error();
    if (auto status = create_schema(conn, true); !status.ok()) return status;  // rolled back
    return txn->commit();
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

// ---- Files ----------------------------------------------------------------------------------

std::string file_name_text(std::string_view path) {
  const auto name = platform::last_component(path);
  if (!name || !platform::is_valid_utf8(*name)) return {};
  return std::string(*name);
}

std::string file_extension_text(std::string_view path) {
  const auto name = platform::last_component(path);
  if (!name) return {};
  const size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name->substr(dot + 1);
  if (!platform::is_valid_utf8(ext)) return {};
  return platform::to_lower(ext);
}

FileRow file_row(std::string_view path, const platform::FileMeta& meta) {
  FileRow row;
  row.path = platform::lossy_utf8(path);
  row.name = file_name_text(path);
  row.extension = file_extension_text(path);
  row.search_tokens = search_tokens_text(row.name, row.path);
  row.size_bytes = meta.size_bytes;
  row.created_at = meta.created_at;
  row.modified_at = meta.modified_at;
  return row;
}

std::string search_tokens_text(std::string_view name, std::string_view path_text) {
  std::string tokens = lower_for_search(name) + " " + lower_for_search(path_text);
  // The full-text tokenizer reads a text only up to a NUL, which would hide the path behind a
  // name holding one; a search word's NUL becomes U+FFFD the same way.
  for (size_t at = tokens.find('\0'); at != std::string::npos; at = tokens.find('\0', at)) {
    tokens.replace(at, 1, "\xEF\xBF\xBD");
  }
  return tokens;
}

Status index_file(Connection& conn, std::string_view path, std::string_view source_root,
                  const platform::Clock& clock) {
  auto meta = platform::read_file_meta(path);
  if (!meta.ok()) return meta.error();
  return index_file_with_meta(conn, path, *meta, source_root, clock);
}

Status index_file_with_meta(Connection& conn, std::string_view path, const platform::FileMeta& meta,
                            std::string_view source_root, const platform::Clock& clock) {
  const FileRow row = file_row(path, meta);

  static const std::string kUpsert =
      "INSERT INTO files (" + std::string(kFileRowColumns) +
      ", indexed_at, source_root) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)" +
      std::string(kFileRowUpsert);
  auto stmt = conn.prepare_cached(kUpsert);
  if (!stmt.ok()) return stmt.error();
  if (Status s = bind_file_row(*stmt, row); !s.ok()) return s;
  if (Status s = stmt->bind_int64(8, clock.now_unix()); !s.ok()) return s;
  if (Status s = stmt->bind_text(9, source_root); !s.ok()) return s;
  return stmt->run();
}

Status bind_file_row(Statement& stmt, const FileRow& row) {
  for (const Status& s :
       {stmt.bind_text(1, row.path), stmt.bind_text(2, row.name), stmt.bind_text(3, row.extension),
        stmt.bind_int64(4, row.size_bytes), stmt.bind_optional_int64(5, row.created_at),
        stmt.bind_optional_int64(6, row.modified_at), stmt.bind_text(7, row.search_tokens)}) {
    if (!s.ok()) return s;
  }
  return {};
}

Status delete_file_row(Connection& conn, std::string_view path) {
  auto stmt = conn.prepare_cached("DELETE FROM files WHERE path = ?1");
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, path); !s.ok()) return s;
  return stmt->run();
}

Result<FileRecord> read_file_record(const Statement& row) {
  FileRecord r;
  auto id = row.read_int64(0);
  if (!id.ok()) return id.error();
  r.id = *id;
  auto path = row.read_text(1);
  if (!path.ok()) return path.error();
  r.path = std::move(*path);
  auto name = row.read_text(2);
  if (!name.ok()) return name.error();
  r.name = std::move(*name);
  auto extension = row.read_text(3);
  if (!extension.ok()) return extension.error();
  r.extension = std::move(*extension);
  auto size = row.read_int64(4);
  if (!size.ok()) return size.error();
  r.size_bytes = *size;
  auto created = row.read_optional_int64(5);
  if (!created.ok()) return created.error();
  r.created_at = *created;
  auto modified = row.read_optional_int64(6);
  if (!modified.ok()) return modified.error();
  r.modified_at = *modified;
  auto indexed = row.read_int64(7);
  if (!indexed.ok()) return indexed.error();
  r.indexed_at = *indexed;
  auto root = row.read_text(8);
  if (!root.ok()) return root.error();
  r.source_root = std::move(*root);
  return r;
}

Result<std::vector<FileRecord>> read_file_records(Statement& stmt) {
  return stmt.read_rows(read_file_record);
}

Result<KnownFiles> read_known_files(Connection& conn, std::string_view source_root) {
  auto stmt =
      conn.prepare_cached("SELECT path, modified_at, size_bytes FROM files WHERE source_root = ?1");
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, source_root); !s.ok()) return s.error();
  KnownFiles known;
  Status read = stmt->for_each_row([&]() -> Status {
    auto path = stmt->read_text_view(0);
    if (!path.ok()) return path.error();
    auto modified = stmt->read_optional_int64(1);
    if (!modified.ok()) return modified.error();
    auto size = stmt->read_int64(2);
    if (!size.ok()) return size.error();
    known.append(*path, KnownFile{*modified, *size});
    return {};
  });
  if (!read.ok()) return read.error();
  known.finish_appending();  // here, on the reading thread, rather than at the first lookup
  return known;
}

// ---- Scan roots -----------------------------------------------------------------------------

Result<std::vector<std::string>> list_scan_root_paths(Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT path FROM scan_roots ORDER BY added_at ASC");
  if (!stmt.ok()) return stmt.error();
  return stmt->read_rows(read_first_text);
}

namespace {

// The texts under which rows are stored that no scan root has, the empty text among them when
// rows have it (no root has it either).
Result<std::vector<std::string>> unlisted_row_roots(Connection& conn) {
  auto listed = list_scan_root_paths(conn);
  if (!listed.ok()) return listed.error();
  std::vector<std::string> unlisted;
  auto empty = query_int(conn, "SELECT EXISTS (SELECT 1 FROM files WHERE source_root = '')");
  if (!empty.ok()) return empty.error();
  if (*empty != 0) unlisted.emplace_back();
  // The distinct roots of the rows, one seek of the source_root index each: a handful of
  // steps however many rows there are.
  auto next = conn.prepare_cached(
      "SELECT source_root FROM files WHERE source_root > ?1 ORDER BY source_root LIMIT 1");
  if (!next.ok()) return next.error();
  std::string after;
  while (true) {
    next->reset();
    if (auto s = next->bind_text(1, after); !s.ok()) return s.error();
    auto row = next->step();
    if (!row.ok()) return row.error();
    if (!*row) return unlisted;
    after = next->column_text(0);
    if (std::find(listed->begin(), listed->end(), after) == listed->end()) {
      unlisted.push_back(after);
    }
  }
}

Result<int64_t> delete_unlisted_root_rows(Connection& conn) {
  auto unlisted = unlisted_row_roots(conn);
  if (!unlisted.ok()) return unlisted.error();
  auto remove = conn.prepare_cached("DELETE FROM files WHERE source_root = ?1");
  if (!remove.ok()) return remove.error();
  int64_t deleted = 0;
  for (const std::string& root : *unlisted) {
    remove->reset();
    if (auto s = remove->bind_text(1, root); !s.ok()) return s.error();
    if (auto s = remove->run(); !s.ok()) return s.error();
    deleted += sqlite3_changes64(conn.raw());
  }
  return deleted;
}

}  // namespace

Result<std::vector<ScanRoot>> query_scan_roots(Connection& conn) {
  auto stmt =
      conn.prepare_cached("SELECT id, path, added_at FROM scan_roots ORDER BY added_at DESC");
  if (!stmt.ok()) return stmt.error();
  return stmt->read_rows([](const Statement& row) -> Result<ScanRoot> {
    auto id = row.read_int64(0);
    if (!id.ok()) return id.error();
    auto path = row.read_text(1);
    if (!path.ok()) return path.error();
    auto added = row.read_int64(2);
    if (!added.ok()) return added.error();
    return ScanRoot{*id, std::move(*path), *added};
  });
}

Status insert_scan_root(Connection& conn, std::string_view path_text, int64_t added_at) {
  auto stmt = conn.prepare("INSERT OR IGNORE INTO scan_roots (path, added_at) VALUES (?1, ?2)");
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, path_text); !s.ok()) return s;
  if (auto s = stmt->bind_int64(2, added_at); !s.ok()) return s;
  return stmt->run();
}

namespace {

// `folder` with one trailing separator: every path below it begins with this text.
std::string folder_prefix(std::string_view folder) {
  std::string prefix(folder);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return prefix;
}

// True when a pass over `outer` would walk into `inner`, a folder below it: no folder on the
// way, `inner` itself included, has a name that the name rules leave out.
bool pass_reaches(std::string_view outer, std::string_view inner) {
  return every_component_indexable(inner.substr(folder_prefix(outer).size()));
}

// Hands the rows of `removed` that lie below `keeper` to `keeper`.
Status reassign_rows(Connection& conn, std::string_view removed, std::string_view keeper) {
  const auto [low, high] = platform::range_below(keeper);
  auto stmt = conn.prepare(
      "UPDATE files SET source_root = ?1 WHERE source_root = ?2 AND path >= ?3 AND path < ?4");
  if (!stmt.ok()) return stmt.error();
  for (const Status& s : {stmt->bind_text(1, keeper), stmt->bind_text(2, removed),
                          stmt->bind_text(3, low), stmt->bind_text(4, high)}) {
    if (!s.ok()) return s;
  }
  return stmt->run();
}

// Rows of a root that is no longer listed. A root listed again meanwhile keeps them.
constexpr std::string_view kDeleteRowsOfRemovedRoot =
    "DELETE FROM files WHERE source_root = ?1 "
    "AND NOT EXISTS (SELECT 1 FROM scan_roots WHERE path = ?1)";

// Taking a row out costs about what writing it costs (the trigram index handles each of its
// trigrams either way), so when the rows that go outnumber the rows that stay, the table is
// emptied at once, which costs nothing per row, and the rows that stay are written back, ids and
// all, instead of each going row by row.
constexpr int64_t kRemoveCostPerWriteCost = 1;

}  // namespace

namespace {

// The rows of a removed root all at once, inside the caller's transaction.
Status delete_rows_of_removed_root_at_once(Connection& conn, std::string_view root, int64_t going,
                                           int64_t staying) {
  auto run_for_root = [&](std::string_view sql) -> Status {
    auto stmt = conn.prepare(sql);
    if (!stmt.ok()) return stmt.error();
    if (auto s = stmt->bind_text(1, root); !s.ok()) return s;
    return stmt->run();
  };
  if (going * kRemoveCostPerWriteCost <= staying) return run_for_root(kDeleteRowsOfRemovedRoot);

  // Without its delete trigger the table is emptied without a visit to each row; the rows
  // written back index themselves through the insert trigger, and ids are never reused (the
  // table counts them in sqlite_sequence), so nothing that refers to a row by id is misled.
  for (const std::string_view step :
       {"DROP TRIGGER files_fts_delete", "DROP TABLE IF EXISTS temp.removal_keep",
        "CREATE TEMP TABLE removal_keep AS SELECT * FROM files WHERE 0"}) {
    if (auto s = conn.exec(step); !s.ok()) return s;
  }
  if (auto s =
          run_for_root("INSERT INTO temp.removal_keep SELECT * FROM files WHERE source_root != ?1 "
                       "OR EXISTS (SELECT 1 FROM scan_roots WHERE path = ?1)");
      !s.ok()) {
    return s;
  }
  for (const std::string_view step :
       {std::string_view("DELETE FROM files"),
        std::string_view("INSERT INTO files_fts(files_fts) VALUES ('delete-all')"),
        std::string_view("INSERT INTO files SELECT * FROM temp.removal_keep"),
        std::string_view("DROP TABLE temp.removal_keep"), fts_delete_trigger_sql()}) {
    if (auto s = conn.exec(step); !s.ok()) return s;
  }
  return {};
}

struct RemovalShare {
  int64_t going = 0;
  int64_t staying = 0;
};

Result<RemovalShare> removal_share(Connection& conn, std::string_view root) {
  auto going = query_int(conn, "SELECT COUNT(*) FROM files WHERE source_root = ?1", root);
  if (!going.ok()) return going.error();
  if (*going == 0) return RemovalShare{};
  auto all = query_int(conn, "SELECT COUNT(*) FROM files");
  if (!all.ok()) return all.error();
  return RemovalShare{*going, *all - *going};
}

// The frames in the write-ahead log, as a passive checkpoint (which waits for nobody) finds it.
Result<int64_t> wal_frames(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA wal_checkpoint(PASSIVE)");
  if (!stmt.ok()) return stmt.error();
  auto row = stmt->step();
  if (!row.ok()) return row.error();
  if (!*row) return make_error("the checkpoint gave no row");
  return stmt->column_int64(1);
}

// 64 MiB of 4 KiB pages: the bound the connections keep the log to after a checkpoint.
constexpr int64_t kRemovalLogFrames = 16'384;

// One write step: at most `step_rows` rows of the removed root, in a transaction of its own.
// Answers the number of rows deleted; a root listed again meanwhile keeps its rows (none go).
Result<int64_t> delete_removal_step(Connection& conn, std::string_view root, int64_t step_rows) {
  auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
  if (!txn.ok()) return txn.error();
  auto stmt = conn.prepare_cached(
      "DELETE FROM files WHERE id IN (SELECT id FROM files WHERE source_root = ?1 "
      "AND NOT EXISTS (SELECT 1 FROM scan_roots WHERE path = ?1) LIMIT ?2)");
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, root); !s.ok()) return s.error();
  if (auto s = stmt->bind_int64(2, step_rows); !s.ok()) return s.error();
  if (auto s = stmt->run(); !s.ok()) return s.error();
  const int64_t deleted = sqlite3_changes64(conn.raw());
  if (auto s = txn->commit(); !s.ok()) return s.error();
  return deleted;
}

// Deletes the rows of a removed root outside any transaction, in write steps that each hold the
// write lock for a bounded time, so that the watcher, a pass or a command that writes waits for
// one step rather than for the whole removal, and the log can be checkpointed between steps.
Result<int64_t> delete_rows_of_removed_root_in_steps(Connection& conn, std::string_view root,
                                                     int64_t step_rows, int64_t rewrite_rows) {
  auto share = removal_share(conn, root);
  if (!share.ok()) return share.error();
  if (share->going == 0) return 0;
  // Few rows stay: writing them back after emptying the table is one step bounded by their
  // number, and far cheaper than taking every row of the root out (each costs about what writing
  // it costs).
  const auto rewrite = [&](const RemovalShare& s) {
    return s.going > s.staying && s.staying <= rewrite_rows;
  };
  if (rewrite(*share)) {
    auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
    if (!txn.ok()) return txn.error();
    auto fresh = removal_share(conn, root);  // under the write lock, as the deletes see it
    if (!fresh.ok()) return fresh.error();
    if (fresh->going == 0 || rewrite(*fresh)) {
      if (fresh->going != 0) {
        if (auto s = delete_rows_of_removed_root_at_once(conn, root, fresh->going, fresh->staying);
            !s.ok()) {
          return s.error();
        }
      }
      if (auto s = txn->commit(); !s.ok()) return s.error();
      return fresh->going;
    }
  }
  const auto pause_after = [](std::chrono::steady_clock::duration step) {
    // A writer kept waiting retries its lock every so often (SQLite's busy handler sleeps up to
    // 100 ms between tries); a pause as long as the step, up to that, lets it in between steps
    // instead of leaving it to find the lock taken again each time it looks.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(step, std::chrono::milliseconds(100)));
  };
  int64_t total = 0;
  for (;;) {
    const auto began = std::chrono::steady_clock::now();
    auto deleted = delete_removal_step(conn, root, step_rows);
    if (!deleted.ok()) return deleted.error();
    total += *deleted;
    if (*deleted < step_rows) return total;
    // Searches that keep reading keep the log from starting over by itself, and every step
    // rewrites the full-text index's busiest pages, so without this the log grows by a step's
    // pages each time, to gigabytes for a large folder.
    if (auto frames = wal_frames(conn); frames.ok() && *frames > kRemovalLogFrames) {
      if (Status cut = checkpoint_truncate(conn); !cut.ok()) return cut.error();
    }
    pause_after(std::chrono::steady_clock::now() - began);
  }
}

}  // namespace

Result<int64_t> delete_rows_of_unlisted_roots(Connection& conn) {
  if (conn.in_transaction()) return delete_unlisted_root_rows(conn);
  // Each step checks under the write lock that the root is still unlisted, so a root added
  // meanwhile cannot lose rows written for it between the read of the roots and the deletes.
  auto unlisted = unlisted_row_roots(conn);
  if (!unlisted.ok()) return unlisted.error();
  int64_t deleted = 0;
  for (const std::string& root : *unlisted) {
    auto gone =
        delete_rows_of_removed_root_in_steps(conn, root, kRemovalStepRows, kRemovalRewriteRows);
    if (!gone.ok()) return gone.error();
    deleted += *gone;
  }
  return deleted;
}

Status delete_rows_of_removed_root(Connection& conn, std::string_view root) {
  if (!conn.in_transaction()) {
    auto deleted =
        delete_rows_of_removed_root_in_steps(conn, root, kRemovalStepRows, kRemovalRewriteRows);
    if (!deleted.ok()) return deleted.error();
    return {};
  }
  auto share = removal_share(conn, root);
  if (!share.ok()) return share.error();
  if (share->going == 0) return {};
  return delete_rows_of_removed_root_at_once(conn, root, share->going, share->staying);
}

namespace {

// Takes the root out of the list and hands the rows that also lie below a root that stays to
// that root; answers the removed root's path, or none for an unknown id.
Result<std::optional<std::string>> unlist_scan_root(Connection& conn, int64_t id) {
  std::string root_path;
  {
    auto select = conn.prepare("SELECT path FROM scan_roots WHERE id = ?1");
    if (!select.ok()) return select.error();
    if (auto s = select->bind_int64(1, id); !s.ok()) return s.error();
    auto row = select->step();
    if (!row.ok()) return row.error();
    if (!*row) return std::optional<std::string>();
    // The root's text as stored, whatever it holds: files match it byte for byte.
    root_path = select->column_text(0);
  }
  auto delete_root = conn.prepare("DELETE FROM scan_roots WHERE id = ?1");
  if (!delete_root.ok()) return delete_root.error();
  if (auto s = delete_root->bind_int64(1, id); !s.ok()) return s.error();
  if (auto s = delete_root->run(); !s.ok()) return s.error();

  // Nested roots: a file below a root that stays stays indexed. The newest such root takes it,
  // as the last of a pass's roots to write a row leaves its own mark on it.
  auto keepers = query_scan_roots(conn);
  if (!keepers.ok()) return keepers.error();
  for (const ScanRoot& keeper : *keepers) {
    const bool inside_removed = keeper.path.starts_with(folder_prefix(root_path));
    const bool holds_removed =
        root_path.starts_with(folder_prefix(keeper.path)) && pass_reaches(keeper.path, root_path);
    if (!inside_removed && !holds_removed) continue;
    if (auto s = reassign_rows(conn, root_path, keeper.path); !s.ok()) return s.error();
  }
  return std::optional<std::string>(std::move(root_path));
}

Result<std::optional<std::string>> delete_scan_root_rows(Connection& conn, int64_t id) {
  auto removed = unlist_scan_root(conn, id);
  if (!removed.ok() || !*removed) return removed;
  if (auto s = delete_rows_of_removed_root(conn, **removed); !s.ok()) return s.error();
  return removed;
}

}  // namespace

Result<std::optional<std::string>> delete_scan_root(Connection& conn, int64_t id) {
  // A root row gone while its files stay would leave rows that no pass visits again, so both
  // deletes stand or fall together.
  if (conn.in_transaction()) return delete_scan_root_rows(conn, id);
  auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
  if (!txn.ok()) return txn.error();
  auto removed = delete_scan_root_rows(conn, id);
  if (!removed.ok()) return removed;  // rolled back by txn
  if (auto s = txn->commit(); !s.ok()) return s.error();
  return removed;
}

Result<std::optional<std::string>> remove_scan_root_in_steps(Connection& conn, int64_t id,
                                                             int64_t step_rows,
                                                             int64_t rewrite_rows) {
  std::optional<std::string> removed;
  {
    // Unlisting is one short step: from its commit on, no pass or watcher batch writes for the
    // root, and rows left by a failure or a crash belong to no listed root, which the next pass
    // deletes (delete_rows_of_unlisted_roots).
    auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
    if (!txn.ok()) return txn.error();
    auto unlisted = unlist_scan_root(conn, id);
    if (!unlisted.ok()) return unlisted;  // rolled back by txn
    if (!*unlisted) return unlisted;      // nothing changed: rolled back by txn
    if (auto s = txn->commit(); !s.ok()) return s.error();
    removed = std::move(*unlisted);
  }
  auto deleted = delete_rows_of_removed_root_in_steps(conn, *removed, step_rows, rewrite_rows);
  if (!deleted.ok()) return deleted.error();
  return removed;
}

// ---- Queries --------------------------------------------------------------------------------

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
  const size_t count = std::min(paths.size(), kPathLookupLimit);
  for (size_t i = 0; i < count; ++i) {
    stmt->reset();
    if (auto s = stmt->bind_text(1, paths[i]); !s.ok()) return s.error();
    auto found = read_file_records(*stmt);
    if (!found.ok()) return found.error();
    for (auto& record : *found) records.push_back(std::move(record));
  }
  return records;
}

Result<std::vector<std::string>> query_file_extensions(Connection& conn) {
  auto stmt = conn.prepare_cached(
      "SELECT extension FROM files WHERE extension != '' GROUP BY extension "
      "ORDER BY COUNT(*) DESC, extension ASC LIMIT 80");
  if (!stmt.ok()) return stmt.error();
  return stmt->read_rows(read_first_text);
}

}  // namespace quillo::index
