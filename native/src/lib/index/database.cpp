#include "lib/index/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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

Status Statement::bind_pointer(int index, void* pointer, const char* type) {
  if (sqlite3_bind_pointer(stmt_, index, pointer, type, nullptr) != SQLITE_OK) return failure();
  return {};
}

bool Statement::column_is_null(int column) const { return column_type(column) == SQLITE_NULL; }

std::optional<int64_t> Statement::column_optional_int64(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt_, column);
}

std::string_view Statement::column_text_view(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const auto bytes = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
  return text == nullptr ? std::string_view() : std::string_view(text, bytes);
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
  std::vector<std::string> modules;    // the modules define_module has made known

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

namespace {

// Runs `create` (an SQLite call answering a result code) for `name` unless `defined` lists it
// already, and lists it once it succeeded.
template <class Create>
Status define_once(sqlite3* db, std::vector<std::string>& defined, const char* name,
                   Create&& create) {
  if (std::find(defined.begin(), defined.end(), name) != defined.end()) return {};
  if (create() != SQLITE_OK) return db_error(db);
  defined.emplace_back(name);
  return {};
}

}  // namespace

Status Connection::define_function(const char* name, int arguments, SqlFunction function) {
  return define_once(impl_->db, impl_->functions, name, [&] {
    return sqlite3_create_function_v2(impl_->db, name, arguments,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                      nullptr, function, nullptr, nullptr, nullptr);
  });
}

Status Connection::define_module(const char* name, const sqlite3_module* module) {
  return define_once(impl_->db, impl_->modules, name, [&] {
    return sqlite3_create_module_v2(impl_->db, name, module, nullptr, nullptr);
  });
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

Result<std::string> read_first_text(const Statement& row) { return row.read_text(0); }

// ---- Opening --------------------------------------------------------------------------------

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

namespace {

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
constexpr int64_t kWriteStepLogFrames = 16'384;

}  // namespace

Status between_write_steps(Connection& conn, std::chrono::steady_clock::duration step) {
  // Searches that keep reading keep the log from starting over by itself, and every step
  // rewrites the full-text index's busiest pages, so without this the log grows by a step's
  // pages each time, to gigabytes for a large folder.
  if (auto frames = wal_frames(conn); frames.ok() && *frames > kWriteStepLogFrames) {
    if (Status cut = checkpoint_truncate(conn); !cut.ok()) return cut;
  }
  // A writer kept waiting retries its lock every so often (SQLite's busy handler sleeps up to
  // 100 ms between tries); a pause as long as the step, up to that, lets it in between steps
  // instead of leaving it to find the lock taken again each time it looks.
  std::this_thread::sleep_for(
      std::min<std::chrono::steady_clock::duration>(step, std::chrono::milliseconds(100)));
  return {};
}

Status map_for_searches(Connection& conn) {
  // SQLite's own ceiling; a larger value is cut to it.
  return conn.exec("PRAGMA mmap_size = 2147418112");
}

}  // namespace quillo::index
