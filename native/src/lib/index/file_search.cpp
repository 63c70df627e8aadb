#include "lib/index/file_search.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lib/json/writer.h"
#include "lib/platform/unicode.h"

namespace quillo::index {
namespace {

constexpr int64_t kDefaultSearchLimit = 100;
constexpr int64_t kMaxSearchLimit = 500;
constexpr int64_t kMaxRecentRows = 1000;
constexpr size_t kRowLimit = static_cast<size_t>(kMatchingRowLimit);

// Up to this many full-text matches, reading every match and sorting it in memory is cheaper
// than walking the recency index; beyond it the walk stops after the newest 20000 matches.
constexpr size_t kDirectReadLimit = 25'000;

// Rows are fetched by id in batches of at most this many through one statement.
constexpr size_t kFetchBatch = 4'000;

// The search indexes hold, beside the recency key, every column the database half tests and
// the name, so a walk decides which rows belong to the newest 20000 and ranks most of them
// without reading the rows themselves.
constexpr std::string_view kSearchIndexes =
    "CREATE INDEX IF NOT EXISTS idx_files_recency_name"
    " ON files(COALESCE(modified_at, created_at, indexed_at), modified_at, created_at, name);"
    "CREATE INDEX IF NOT EXISTS idx_files_extension_recency_name"
    " ON files(extension, COALESCE(modified_at, created_at, indexed_at), modified_at,"
    " created_at, name);"
    "CREATE INDEX IF NOT EXISTS idx_files_name_nocase ON files(name COLLATE NOCASE);";

// Newest first; rows equal in the recency key keep the order of the search indexes.
constexpr std::string_view kRowOrder =
    " ORDER BY COALESCE(modified_at, created_at, indexed_at) DESC, modified_at DESC,"
    " created_at DESC, name DESC, id DESC";

constexpr std::string_view kFtsIdsSql = "SELECT rowid FROM files_fts WHERE files_fts MATCH ?1";

constexpr std::string_view kFetchByIdsSql =
    "SELECT id, path, name, extension, size_bytes, created_at, modified_at, indexed_at,"
    " source_root FROM files WHERE id IN (SELECT value FROM json_each(?1))";

constexpr std::string_view kRecentSql =
    "SELECT id, path, name, extension, size_bytes, created_at, modified_at, indexed_at,\n"
    "       source_root\n"
    "  FROM files\n"
    " ORDER BY COALESCE(modified_at, created_at, indexed_at) DESC, modified_at DESC,\n"
    "          created_at DESC, name DESC, id DESC\n"
    " LIMIT ?1";

// What a search index holds of one row, in the order of kRowOrder.
struct RowKey {
  int64_t key = 0;
  std::optional<int64_t> modified_at;
  std::optional<int64_t> created_at;
  std::string name;
  int64_t id = 0;
};

// -1, 0, 1 as `a` comes before, ties with, or after `b` when ordered descending, NULL last.
int compare_desc(const std::optional<int64_t>& a, const std::optional<int64_t>& b) {
  if (a.has_value() != b.has_value()) return a ? -1 : 1;
  if (!a || *a == *b) return 0;
  return *a > *b ? -1 : 1;
}

bool row_before(const RowKey& a, const RowKey& b) {
  if (a.key != b.key) return a.key > b.key;
  if (int c = compare_desc(a.modified_at, b.modified_at); c != 0) return c < 0;
  if (int c = compare_desc(a.created_at, b.created_at); c != 0) return c < 0;
  if (a.name != b.name) return a.name > b.name;
  return a.id > b.id;
}

RowKey key_of(const FileRecord& r) {
  RowKey k;
  k.key = r.modified_at ? *r.modified_at : r.created_at ? *r.created_at : r.indexed_at;
  k.modified_at = r.modified_at;
  k.created_at = r.created_at;
  k.name = r.name;
  k.id = r.id;
  return k;
}

std::string match_expression(const std::vector<std::string>& tokens) {
  std::string expr;
  for (const std::string& token : tokens) {
    auto phrase = fts_term(token);
    if (!phrase) continue;
    if (!expr.empty()) expr += " AND ";
    expr += *phrase;
  }
  return expr;
}

// The list as the SQL `IN (...)` test sees it: each value once, in the order first given.
std::vector<std::string> distinct(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& v : values) {
    if (seen.insert(v).second) out.push_back(v);
  }
  return out;
}

std::string ascii_folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The extension list of a search as sets, so that testing a row costs the same however long
// the list is. admits() compares byte for byte, as the statement's `IN` does; matches() folds
// ASCII case, as extension_matches does. An empty list admits and matches every extension.
class ExtensionSet {
 public:
  explicit ExtensionSet(const std::vector<std::string>& extensions) {
    for (const std::string& e : extensions) {
      if (exact_.insert(e).second) values_.push_back(e);
      folded_.insert(ascii_folded(e));
    }
  }
  // Each extension once, in the order first given.
  const std::vector<std::string>& values() const { return values_; }
  bool empty() const { return values_.empty(); }
  bool admits(const std::string& extension) const {
    return values_.empty() || exact_.contains(extension);
  }
  bool matches(std::string_view extension) const {
    return values_.empty() || folded_.contains(ascii_folded(extension));
  }

 private:
  std::vector<std::string> values_;
  std::unordered_set<std::string> exact_;
  std::unordered_set<std::string> folded_;
};

// The statement's window condition: COALESCE(modified_at, created_at) of a row with neither is
// NULL, which no bound admits.
bool window_admits(const std::optional<int64_t>& modified_at,
                   const std::optional<int64_t>& created_at, const DateWindow& window) {
  if (!window.from && !window.to) return true;
  const std::optional<int64_t> date = modified_at ? modified_at : created_at;
  if (!date) return false;
  return (!window.from || *date >= *window.from) && (!window.to || *date <= *window.to);
}

// The ids of the first column of every row of a bound statement, ascending, each once.
Result<std::vector<int64_t>> sorted_ids(Statement& stmt) {
  std::vector<int64_t> ids;
  while (true) {
    auto row = stmt.step();
    if (!row.ok()) return row.error();
    if (!*row) break;
    ids.push_back(stmt.column_int64(0));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Result<std::vector<int64_t>> full_text_ids(Connection& conn, const std::string& expression) {
  auto stmt = conn.prepare_cached(kFtsIdsSql);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, expression); !s.ok()) return s.error();
  return sorted_ids(*stmt);
}

// The rows whose path begins with the folder's text and a separator: every row in_folder can
// keep (and only those, up to paths whose parent text in_folder reads otherwise), found on the
// unique path index. '0' follows '/' in byte order.
constexpr std::string_view kFolderIdsSql = "SELECT id FROM files WHERE path >= ?1 AND path < ?2";
constexpr std::string_view kFolderCondition = " AND path >= ? AND path < ?";

// The bounds of kFolderIdsSql for a folder text without trailing separators.
std::array<std::string, 2> folder_bounds(const std::string& folder) {
  return {folder + '/', folder + '0'};
}

Result<std::vector<int64_t>> folder_ids(Connection& conn, const std::string& folder) {
  auto stmt = conn.prepare_cached(kFolderIdsSql);
  if (!stmt.ok()) return stmt.error();
  const std::array<std::string, 2> bounds = folder_bounds(folder);
  for (int i = 0; i < 2; ++i) {
    if (auto s = stmt->bind_text(i + 1, bounds[static_cast<size_t>(i)]); !s.ok()) return s.error();
  }
  return sorted_ids(*stmt);
}

// The ids, ascending, of the rows that the full-text condition and the folder leave; none when
// neither narrows the rows. The folder narrows them before the newest are chosen, so that a
// folder whose files are all older than the newest matches elsewhere still yields its own.
// Full-text matches few enough to be kept whole need no narrowing: the folder test after the
// read drops the same rows, and reading the folder's ids would cost more than that read.
Result<std::optional<std::vector<int64_t>>> narrowed_ids(Connection& conn,
                                                         const std::string& expression,
                                                         const std::optional<std::string>& folder) {
  using Narrowed = std::optional<std::vector<int64_t>>;
  Narrowed ids;
  if (!expression.empty()) {
    auto found = full_text_ids(conn, expression);
    if (!found.ok()) return found.error();
    ids = std::move(*found);
  }
  if (folder && (!ids || ids->size() > kRowLimit)) {
    auto below = folder_ids(conn, *folder);
    if (!below.ok()) return below.error();
    if (ids) {
      std::vector<int64_t> both;
      std::set_intersection(ids->begin(), ids->end(), below->begin(), below->end(),
                            std::back_inserter(both));
      ids = std::move(both);
    } else {
      ids = std::move(*below);
    }
  }
  return ids;
}

// The ids as one JSON array text, bound as a single parameter that the statement unpacks.
std::string id_list_json(const int64_t* ids, size_t count) {
  std::string list = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) list += ',';
    list += std::to_string(ids[i]);
  }
  list += ']';
  return list;
}

// Reads the rows of `ids` and appends them to `out` in the order of `ids`; an id without a row
// is skipped.
Status fetch_rows(Connection& conn, const int64_t* ids, size_t count,
                  std::vector<FileRecord>& out) {
  const std::string list = id_list_json(ids, count);
  auto stmt = conn.prepare_cached(kFetchByIdsSql);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, list); !s.ok()) return s;
  std::vector<FileRecord> fetched;
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) return row.error();
    if (!*row) break;
    auto record = read_file_record(*stmt);
    if (!record.ok()) return record.error();
    fetched.push_back(std::move(*record));
  }
  std::unordered_map<int64_t, size_t> position;
  for (size_t i = 0; i < fetched.size(); ++i) position.emplace(fetched[i].id, i);
  for (size_t i = 0; i < count; ++i) {
    auto found = position.find(ids[i]);
    if (found != position.end()) out.push_back(std::move(fetched[found->second]));
  }
  return {};
}

Status fetch_all(Connection& conn, const std::vector<int64_t>& ids, std::vector<FileRecord>& out) {
  for (size_t at = 0; at < ids.size(); at += kFetchBatch) {
    const size_t count = std::min(kFetchBatch, ids.size() - at);
    if (auto s = fetch_rows(conn, ids.data() + at, count, out); !s.ok()) return s;
  }
  return {};
}

// Membership in a sorted id list; a bitmap when the ids are dense enough to make it small.
class IdSet {
 public:
  explicit IdSet(const std::vector<int64_t>& sorted) : sorted_(sorted) {
    if (!sorted.empty() && sorted.front() >= 0 &&
        static_cast<uint64_t>(sorted.back()) < 64 * sorted.size() + (1u << 20)) {
      bits_.assign(static_cast<size_t>(sorted.back()) + 1, false);
      for (int64_t id : sorted) bits_[static_cast<size_t>(id)] = true;
    }
  }
  bool contains(int64_t id) const {
    if (!bits_.empty()) return id >= 0 && static_cast<size_t>(id) < bits_.size() && bits_[id];
    return std::binary_search(sorted_.begin(), sorted_.end(), id);
  }

 private:
  const std::vector<int64_t>& sorted_;
  std::vector<bool> bits_;
};

// One ordered source of index entries, newest first. The name is read only when it is needed:
// to keep the entry, or to order it against an entry of another source equal in every other
// key.
struct Cursor {
  Statement stmt;
  bool live = false;
  bool name_read = false;
  RowKey row;

  Status advance() {
    auto step = stmt.step();
    if (!step.ok()) return step.error();
    live = *step;
    name_read = false;
    if (live) {
      row.modified_at =
          stmt.column_is_null(1) ? std::nullopt : std::optional<int64_t>(stmt.column_int64(1));
      row.created_at =
          stmt.column_is_null(2) ? std::nullopt : std::optional<int64_t>(stmt.column_int64(2));
      row.key = row.modified_at  ? *row.modified_at
                : row.created_at ? *row.created_at
                                 : stmt.column_int64(0);
      row.id = stmt.column_int64(4);
    }
    return {};
  }
  const RowKey& with_name() {
    if (!name_read) {
      row.name = stmt.column_text(3);
      name_read = true;
    }
    return row;
  }
};

bool cursor_before(Cursor& a, Cursor& b) {
  const RowKey& x = a.row;
  const RowKey& y = b.row;
  if (x.key != y.key) return x.key > y.key;
  if (int c = compare_desc(x.modified_at, y.modified_at); c != 0) return c < 0;
  if (int c = compare_desc(x.created_at, y.created_at); c != 0) return c < 0;
  return row_before(a.with_name(), b.with_name());
}

constexpr const char* kIdSetType = "quillo-id-set";
constexpr const char* kIdSetFunction = "quillo_in_id_set";

// quillo_in_id_set(set, id): 1 when the id is in the IdSet bound as a pointer. Testing the
// full-text matches inside the walk statement spares the statement building a result row
// for every index entry that is no match.
void in_id_set(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* set = static_cast<const IdSet*>(sqlite3_value_pointer(argv[0], kIdSetType));
  sqlite3_result_int(ctx, set != nullptr && set->contains(sqlite3_value_int64(argv[1])) ? 1 : 0);
}

// Prepares a walk statement, making the id-set function known to the connection the first
// time one needs it (registering a function expires every prepared statement of the
// connection, so it is done once and only on demand).
Result<Statement> prepare_walk(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare_cached(sql);
  if (stmt.ok() || stmt.error_text().find(kIdSetFunction) == std::string::npos) return stmt;
  if (sqlite3_create_function_v2(conn.raw(), kIdSetFunction, 2,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                 in_id_set, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return make_error(conn.error_message());
  }
  return conn.prepare_cached(sql);
}

// Up to this many extensions the walk merges one cursor per extension, each reading its part
// of the index in order. Past it, one statement reads every listed extension's entries and
// keeps the newest: a cursor each would cost a prepared statement per extension and a look at
// every cursor per entry taken.
constexpr size_t kMaxWalkCursors = 8;

enum class WalkSource { kAll, kOneExtension, kExtensionList };

std::string walk_sql(WalkSource source, bool by_members, const DateWindow& window) {
  std::string sql =
      // The recency key is not read from the index but rebuilt from the times: only a row with
      // neither time needs its indexed_at, and reading that is what makes the statement fetch
      // the row itself.
      "SELECT CASE WHEN modified_at IS NULL AND created_at IS NULL THEN indexed_at END,"
      " modified_at, created_at, name, id FROM files INDEXED BY ";
  switch (source) {
    case WalkSource::kAll:
      sql += "idx_files_recency_name WHERE 1 = 1";
      break;
    case WalkSource::kOneExtension:
      sql += "idx_files_extension_recency_name WHERE extension = ?1";
      break;
    case WalkSource::kExtensionList:
      sql +=
          "idx_files_extension_recency_name WHERE extension IN (SELECT value FROM json_each(?1))";
      break;
  }
  // A row inside the window has a record date, and then its recency key is that date, so the
  // window bounds the key too and the walk reads only that part of the index; the window
  // itself is tested on the index's own columns.
  if (window.from) {
    sql += " AND COALESCE(modified_at, created_at, indexed_at) >= ?2";
    sql += " AND COALESCE(modified_at, created_at) >= ?2";
  }
  if (window.to) {
    sql += " AND COALESCE(modified_at, created_at, indexed_at) <= ?3";
    sql += " AND COALESCE(modified_at, created_at) <= ?3";
  }
  if (by_members) {
    sql += " AND ";
    sql += kIdSetFunction;
    sql += "(?4, id)";
  }
  sql += kRowOrder;
  // No walk takes more entries than this, so the statement that sorts need keep no more.
  if (source == WalkSource::kExtensionList) sql += " LIMIT " + std::to_string(kRowLimit);
  return sql;
}

// The extensions as one JSON array text, bound as a single parameter that the statement
// unpacks.
std::string extension_list_json(const std::vector<std::string>& extensions) {
  return json::dump_compact(nlohmann::json(extensions));
}

// Opens the walk's cursors, each positioned on its first entry: one in all when the list is
// empty, one per extension up to kMaxWalkCursors, else one for the whole list. Sets `indexed`
// to false, returning no cursor, when the database lacks the search indexes.
Result<std::vector<Cursor>> open_walk(Connection& conn, const IdSet* members,
                                      const ExtensionSet& extension_set, const DateWindow& window,
                                      bool& indexed) {
  indexed = true;
  std::vector<Cursor> cursors;
  const std::vector<std::string>& extensions = extension_set.values();
  const WalkSource source = extensions.empty()                     ? WalkSource::kAll
                            : extensions.size() <= kMaxWalkCursors ? WalkSource::kOneExtension
                                                                   : WalkSource::kExtensionList;
  const std::string sql = walk_sql(source, members != nullptr, window);
  const size_t sources = source == WalkSource::kOneExtension ? extensions.size() : 1;
  for (size_t i = 0; i < sources; ++i) {
    // A missing index shows when the statement is prepared, or, for a statement cached
    // before the index went, at its first step.
    auto stmt = prepare_walk(conn, sql);
    if (!stmt.ok()) {
      if (i == 0) indexed = false;
      if (i == 0) return std::vector<Cursor>{};
      return stmt.error();
    }
    Cursor cursor;
    cursor.stmt = std::move(*stmt);
    if (source == WalkSource::kOneExtension) {
      if (auto s = cursor.stmt.bind_text(1, extensions[i]); !s.ok()) return s.error();
    } else if (source == WalkSource::kExtensionList) {
      if (auto s = cursor.stmt.bind_text(1, extension_list_json(extensions)); !s.ok()) {
        return s.error();
      }
    }
    if (window.from) {
      if (auto s = cursor.stmt.bind_int64(2, *window.from); !s.ok()) return s.error();
    }
    if (window.to) {
      if (auto s = cursor.stmt.bind_int64(3, *window.to); !s.ok()) return s.error();
    }
    if (members != nullptr &&
        sqlite3_bind_pointer(cursor.stmt.raw(), 4, const_cast<IdSet*>(members), kIdSetType,
                             nullptr) != SQLITE_OK) {
      return make_error(conn.error_message());
    }
    if (auto s = cursor.advance(); !s.ok()) {
      if (i == 0) {
        indexed = false;
        return std::vector<Cursor>{};
      }
      return s.error();
    }
    cursors.push_back(std::move(cursor));
  }
  return cursors;
}

// The cursor holding the next entry in row order, or null when every cursor is done.
Cursor* next_cursor(std::vector<Cursor>& cursors) {
  Cursor* next = nullptr;
  for (Cursor& c : cursors) {
    if (c.live && (next == nullptr || cursor_before(c, *next))) next = &c;
  }
  return next;
}

// The newest index entries (at most kRowLimit) that are in `members` (all when null), whose
// extension is in the list and whose record date lies in the window, in row order. Sets
// `indexed` to false, returning nothing, when the database lacks the search indexes.
Result<std::vector<RowKey>> walk_newest(Connection& conn, const IdSet* members,
                                        const ExtensionSet& extensions, const DateWindow& window,
                                        bool& indexed) {
  auto cursors = open_walk(conn, members, extensions, window, indexed);
  if (!cursors.ok()) return cursors.error();
  std::vector<RowKey> out;
  if (!indexed) return out;
  while (out.size() < kRowLimit) {
    Cursor* next = next_cursor(*cursors);
    if (next == nullptr) break;
    if ((members == nullptr || members->contains(next->row.id)) &&
        window_admits(next->row.modified_at, next->row.created_at, window)) {
      out.push_back(next->with_name());
    }
    if (auto s = next->advance(); !s.ok()) return s.error();
  }
  return out;
}

// The database half up to the choice of rows: either the rows themselves (read directly) or
// the index entries of the rows, still to be read.
struct Candidates {
  bool direct = false;
  std::vector<FileRecord> rows;  // when direct: in row order, at most kRowLimit
  std::vector<RowKey> keys;      // otherwise: in row order, at most kRowLimit
};

Result<Candidates> find_candidates(Connection& conn, const std::vector<std::string>& tokens,
                                   const ExtensionSet& exts, const DateWindow& window,
                                   const std::optional<std::string>& folder) {
  Candidates out;
  auto narrowed = narrowed_ids(conn, match_expression(tokens), folder);
  if (!narrowed.ok()) return narrowed.error();
  std::vector<int64_t> ids = narrowed->value_or(std::vector<int64_t>{});
  if (!*narrowed || ids.size() > kDirectReadLimit) {
    std::optional<IdSet> members;
    if (*narrowed) members.emplace(ids);
    bool indexed = true;
    auto keys = walk_newest(conn, members ? &*members : nullptr, exts, window, indexed);
    if (!keys.ok()) return keys.error();
    if (indexed) {
      out.keys = std::move(*keys);
      return out;
    }
    auto rows =
        detail::query_matching_files_by_statement(conn, tokens, exts.values(), window, folder);
    if (!rows.ok()) return rows.error();
    out.direct = true;
    out.rows = std::move(*rows);
    return out;
  }
  out.direct = true;
  if (auto s = fetch_all(conn, ids, out.rows); !s.ok()) return s.error();
  std::erase_if(out.rows, [&](const FileRecord& r) {
    return !exts.admits(r.extension) || !window_admits(r.modified_at, r.created_at, window);
  });
  std::vector<std::pair<RowKey, size_t>> order;
  order.reserve(out.rows.size());
  for (size_t i = 0; i < out.rows.size(); ++i) order.emplace_back(key_of(out.rows[i]), i);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return row_before(a.first, b.first); });
  if (order.size() > kRowLimit) order.resize(kRowLimit);
  std::vector<FileRecord> sorted;
  sorted.reserve(order.size());
  for (const auto& [key, i] : order) sorted.push_back(std::move(out.rows[i]));
  out.rows = std::move(sorted);
  return out;
}

void add_token_scores(std::string_view lower_name, std::string_view lower_path,
                      const std::vector<std::string>& tokens, int64_t& score) {
  for (const std::string& token : tokens) {
    if (lower_name == token) {
      score += 100;
    } else if (lower_name.find(token) != std::string_view::npos) {
      score += 40;
    } else if (lower_path.find(token) != std::string_view::npos) {
      score += 15;
    }
  }
}

// `extension_hit`: the list is not empty and holds the record's extension (ASCII case folded).
int64_t score_lowered(const FileRecord& record, std::string_view lower_name,
                      std::string_view lower_path, const std::vector<std::string>& tokens,
                      bool extension_hit, const DateWindow& window) {
  int64_t score = 0;
  add_token_scores(lower_name, lower_path, tokens, score);
  if (extension_hit) score += 25;
  if (in_date_window(record_date(record), window)) score += 20;
  return score;
}

// A higher score first; with equal scores the later modification time.
bool ranks_before(int64_t score_a, int64_t modified_a, int64_t score_b, int64_t modified_b) {
  if (score_a != score_b) return score_a > score_b;
  return modified_a > modified_b;
}

struct Ranked {
  int64_t score = 0;
  int64_t modified = 0;
  size_t position = 0;   // in row order
  bool certain = false;  // known to be a hit without reading its path
};

// search_result_order over a stable sort, with the row position settling what it leaves equal.
bool ranked_before(const Ranked& a, const Ranked& b) {
  if (ranks_before(a.score, a.modified, b.score, b.modified)) return true;
  if (ranks_before(b.score, b.modified, a.score, a.modified)) return false;
  return a.position < b.position;
}

int64_t clamp_limit(int64_t value, int64_t high) { return std::clamp<int64_t>(value, 1, high); }

// The walk and the reads after it must see one state of the index, as a single statement
// would, even while another connection writes: they run inside one read transaction, unless
// the caller already holds one.
Status open_snapshot(Connection& conn, std::optional<Transaction>& snapshot) {
  if (conn.in_transaction()) return {};
  auto tx = Transaction::begin(conn);
  if (!tx.ok()) return tx.error();
  snapshot.emplace(std::move(*tx));
  return {};
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The lower-case form of a name or path as lower_for_search gives it, without its cost for
// the ASCII texts that most are, in one pass over them. Returns whether the text is ASCII.
bool lower_name_into(std::string_view name, std::string& out) {
  out.resize(name.size());
  unsigned char seen = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    seen |= c;
    out[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (seen < 0x80) return true;
  out = lower_for_search(name);
  return false;
}

constexpr std::string_view kNameProbeSql =
    "SELECT id, name, extension, modified_at, created_at FROM files"
    " WHERE name = ?1 COLLATE NOCASE";

constexpr std::string_view kFullTextRowSql =
    "SELECT 1 FROM files_fts WHERE files_fts MATCH ?1 AND rowid = ?2";

// Each row comes with the position of its id in the list (the ids are distinct).
constexpr std::string_view kNamePathByIdsSql =
    "SELECT j.key, f.name, f.path FROM json_each(?1) AS j CROSS JOIN files AS f"
    " ON f.id = j.value";

// The Kelvin sign and the capital I with a dot are the characters beyond ASCII whose
// lower-case form (lower_for_search) is ASCII: "k" and "i".
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
constexpr std::string_view kCapitalIWithDot = "\xC4\xB0";
constexpr size_t kMaxSpellingPositions = 6;

// The spellings, up to ASCII case, of a name whose lower-case form is the ASCII token: each
// "k" may also be written as the Kelvin sign, each "i" as the capital I with a dot. None when
// there are too many to probe.
std::optional<std::vector<std::string>> name_spellings(const std::string& token) {
  std::vector<size_t> ks;
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] == 'k' || token[i] == 'i') ks.push_back(i);
  }
  if (ks.size() > kMaxSpellingPositions) return std::nullopt;
  std::vector<std::string> out;
  for (uint32_t mask = 0; mask < (1u << ks.size()); ++mask) {
    std::string spelling;
    size_t from = 0;
    for (size_t bit = 0; bit < ks.size(); ++bit) {
      spelling.append(token, from, ks[bit] - from);
      if (mask & (1u << bit)) {
        spelling += token[ks[bit]] == 'k' ? kKelvinSign : kCapitalIWithDot;
      } else {
        spelling += token[ks[bit]];
      }
      from = ks[bit] + 1;
    }
    spelling.append(token, from, std::string::npos);
    out.push_back(std::move(spelling));
  }
  return out;
}

// The ids of the rows whose lower-cased name equals one of the (ASCII) tokens and that pass
// the extension and window conditions: the only rows that can score +100 for a token. None
// when a token has too many spellings to probe.
Result<std::optional<std::vector<int64_t>>> exact_name_ids(Connection& conn,
                                                           const std::vector<std::string>& tokens,
                                                           const ExtensionSet& extensions,
                                                           const DateWindow& window) {
  std::vector<int64_t> ids;
  for (const std::string& token : distinct(tokens)) {
    auto spellings = name_spellings(token);
    if (!spellings) return std::optional<std::vector<int64_t>>{};
    for (const std::string& spelling : *spellings) {
      auto stmt = conn.prepare_cached(kNameProbeSql);
      if (!stmt.ok()) return stmt.error();
      if (auto s = stmt->bind_text(1, spelling); !s.ok()) return s.error();
      while (true) {
        auto row = stmt->step();
        if (!row.ok()) return row.error();
        if (!*row) break;
        const auto optional_int = [&](int column) {
          return stmt->column_is_null(column) ? std::nullopt
                                              : std::optional<int64_t>(stmt->column_int64(column));
        };
        if (lower_for_search(stmt->column_text(1)) != token) continue;
        if (!extensions.admits(stmt->column_text(2))) continue;
        if (!window_admits(optional_int(3), optional_int(4), window)) continue;
        ids.push_back(stmt->column_int64(0));
      }
    }
  }
  return std::optional<std::vector<int64_t>>(std::move(ids));
}

// Whether the full-text table matches the expression for one row.
Result<bool> full_text_holds(Connection& conn, const std::string& expression, int64_t id) {
  auto stmt = conn.prepare_cached(kFullTextRowSql);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, expression); !s.ok()) return s.error();
  if (auto s = stmt->bind_int64(2, id); !s.ok()) return s.error();
  auto row = stmt->step();
  if (!row.ok()) return row.error();
  return *row;
}

// The first rows the walk reads before it first tries to decide, per hit still wanted.
constexpr size_t kFirstWalkPerHit = 8;
constexpr size_t kFirstWalkAtLeast = 512;

// The ranked hits read from the newest rows only, when they settle the search.
//
// Rows are walked newest first and each is tested as the statement would test it: for
// names and paths of ASCII text the trigram condition is exactly "the lower-cased name or
// path holds the token", which is tested in memory; any other row asks the full-text table.
// As long as fewer than kRowLimit rows have been walked, every match among them is one of the
// newest 20000 matches, so the best `limit` hits among them are final once no row further
// down can rank before the last of them: such a row scores at most +40 per token (+100 needs
// a name equal to the token, and those rows are looked up by name beforehand and must have
// been walked) and its modification time is at most the recency key reached, or 0 when it
// has none. None when the walk cannot settle the search within kRowLimit rows, when a token
// is not ASCII, or when the database lacks the search indexes; the caller then ranks the full
// candidate set.
Result<std::optional<std::vector<FileRecord>>> search_newest_rows(
    Connection& conn, const std::vector<std::string>& tokens, const ExtensionSet& exts,
    const std::optional<std::string>& folder, const DateWindow& window, size_t limit) {
  using Settled = std::optional<std::vector<FileRecord>>;
  for (const std::string& token : tokens) {
    if (!is_ascii(token)) return Settled{};
  }
  bool indexed = true;
  auto opened = open_walk(conn, nullptr, exts, window, indexed);
  if (!opened.ok()) return opened.error();
  if (!indexed) return Settled{};
  std::vector<Cursor>& cursors = *opened;

  auto exact = exact_name_ids(conn, tokens, exts, window);
  if (!exact.ok()) return exact.error();
  if (!*exact) return Settled{};
  std::unordered_set<int64_t> exact_unwalked((*exact)->begin(), (*exact)->end());

  const std::string expression = match_expression(tokens);
  // Every walked row passed the extension and window conditions, so these addends are the
  // same for every hit.
  const int64_t addends = (exts.empty() ? 0 : 25) + 20;
  const int64_t unwalked_best = 40 * static_cast<int64_t>(tokens.size()) + addends;

  enum class Verdict : int8_t { unknown, hit, miss };
  struct Entry {
    int64_t id = 0;
    Ranked rank;
    Verdict verdict = Verdict::unknown;
  };
  std::vector<Entry> walked;
  walked.reserve(kRowLimit);
  std::string lower_name;
  std::string lower_path;
  std::string id_list;
  FileRecord probe;  // the name and path of a row being tested
  int64_t last_key = 0;
  bool exhausted = false;
  size_t target = std::min(std::max(limit * kFirstWalkPerHit, kFirstWalkAtLeast), kRowLimit);
  std::vector<size_t> order;
  std::vector<size_t> hits;
  std::vector<size_t> batch_entries;  // walked entries of batch_ids, in the same order
  std::vector<int64_t> batch_ids;

  while (true) {
    while (walked.size() < target) {
      Cursor* next = next_cursor(cursors);
      if (next == nullptr) {
        exhausted = true;
        break;
      }
      sqlite3_stmt* raw = next->stmt.raw();
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 3));
      const std::string_view name(text == nullptr ? "" : text,
                                  static_cast<size_t>(sqlite3_column_bytes(raw, 3)));
      const bool ascii_name = lower_name_into(name, lower_name);
      Entry e;
      e.id = next->row.id;
      bool name_holds_all = true;
      int64_t score = addends;
      for (const std::string& token : tokens) {
        if (lower_name == token) {
          score += 100;
        } else if (lower_name.find(token) != std::string::npos) {
          score += 40;
        } else {
          score += 15;  // what the token adds if the row is a hit: its path holds it
          name_holds_all = false;
        }
      }
      // A name of ASCII text holding every token satisfies the trigram condition by itself.
      const bool certain = name_holds_all && !folder && (expression.empty() || ascii_name);
      e.rank = Ranked{score, next->row.modified_at.value_or(0), walked.size(), certain};
      e.verdict = certain ? Verdict::hit : Verdict::unknown;
      last_key = next->row.key;
      if (!exact_unwalked.empty()) exact_unwalked.erase(e.id);
      walked.push_back(e);
      if (auto s = next->advance(); !s.ok()) return s.error();
    }

    // The next walk goes as far as the rate of contenders found so far, and of hits among
    // those already tested, says `limit` hits take, with some to spare.
    const auto walk_further = [&] {
      size_t all = 0, known = 0, known_hits = 0;
      for (const Entry& e : walked) {
        if (e.rank.score < unwalked_best) continue;
        ++all;
        if (e.verdict != Verdict::unknown) ++known;
        if (e.verdict == Verdict::hit) ++known_hits;
      }
      const double rate = static_cast<double>(all) / static_cast<double>(walked.size()) *
                          (known == 0 ? 1.0 : static_cast<double>(known_hits) / known);
      // A rate drawn from a few hits can be far off, so one step at most doubles the walk.
      const double wanted = rate > 0 ? 1.15 * static_cast<double>(limit) / rate : 0;
      const double most = 2.0 * static_cast<double>(walked.size());
      target = std::max(static_cast<size_t>(std::min({wanted, most, double(kRowLimit)})),
                        walked.size() + kFirstWalkAtLeast);
      target = std::min(target, kRowLimit);
    };
    // Before every row is walked, only hits whose names hold every token score what an
    // unwalked row may score, so only they can settle the search; the other rows are not
    // read until then. When the rows walked so far hold so few of them that kRowLimit rows
    // would not hold `limit` at the same rate, the full candidate set is cheaper than walking
    // on.
    if (!exhausted) {
      size_t contenders = 0;
      for (const Entry& e : walked) {
        if (e.rank.score >= unwalked_best && e.verdict != Verdict::miss) ++contenders;
      }
      if (contenders * kRowLimit < limit * walked.size()) return Settled{};
      if (contenders < limit) {
        if (walked.size() >= kRowLimit) return Settled{};
        walk_further();
        continue;
      }
    }

    // The best hits among the walked rows, reading and testing the uncertain ones in rank
    // order until enough are known.
    const auto in_reach = [&](size_t position) {
      return exhausted || walked[position].rank.score >= unwalked_best;
    };
    order.clear();
    for (size_t i = 0; i < walked.size(); ++i) {
      if (walked[i].verdict != Verdict::miss && in_reach(i)) order.push_back(i);
    }
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return ranked_before(walked[a].rank, walked[b].rank); });
    hits.clear();
    for (size_t i = 0; i < order.size() && hits.size() < limit;) {
      Entry& e = walked[order[i]];
      if (e.verdict == Verdict::unknown) {
        // Read a few more rows than are still wanted, since some may fail their tests.
        const size_t take = std::min((limit - hits.size()) * 2 + 16, kFetchBatch);
        batch_entries.clear();
        batch_ids.clear();
        for (size_t j = i; j < order.size() && batch_ids.size() < take; ++j) {
          if (walked[order[j]].verdict != Verdict::unknown) continue;
          batch_entries.push_back(order[j]);
          batch_ids.push_back(walked[order[j]].id);
        }
        // A row missing from the read went between the walk and the read.
        for (size_t b : batch_entries) walked[b].verdict = Verdict::miss;
        id_list = id_list_json(batch_ids.data(), batch_ids.size());
        auto stmt = conn.prepare_cached(kNamePathByIdsSql);
        if (!stmt.ok()) return stmt.error();
        if (auto s = stmt->bind_text(1, id_list); !s.ok()) return s.error();
        while (true) {
          auto row = stmt->step();
          if (!row.ok()) return row.error();
          if (!*row) break;
          const auto at = static_cast<size_t>(stmt->column_int64(0));
          if (at >= batch_ids.size()) continue;
          probe.name = stmt->column_text(1);
          probe.path = stmt->column_text(2);
          bool hit = in_folder(probe, folder);
          if (hit) {
            const bool ascii_name = lower_name_into(probe.name, lower_name);
            const bool ascii_path = lower_name_into(probe.path, lower_path);
            hit = contains_all_terms_lowered(lower_name, lower_path, tokens);
            if (hit && !expression.empty() && !(ascii_name && ascii_path)) {
              auto holds = full_text_holds(conn, expression, batch_ids[at]);
              if (!holds.ok()) return holds.error();
              hit = *holds;
            }
          }
          walked[batch_entries[at]].verdict = hit ? Verdict::hit : Verdict::miss;
        }
        continue;
      }
      if (e.verdict == Verdict::hit) hits.push_back(order[i]);
      ++i;
    }

    bool settled = exhausted;
    if (!settled && hits.size() >= limit && exact_unwalked.empty()) {
      const Ranked& last = walked[hits[limit - 1]].rank;
      settled = last.score > unwalked_best ||
                (last.score == unwalked_best && last.modified >= std::max<int64_t>(last_key, 0));
    }
    if (!settled) {
      if (walked.size() >= kRowLimit) return Settled{};
      walk_further();
      continue;
    }

    batch_ids.clear();
    for (size_t h : hits) batch_ids.push_back(walked[h].id);
    std::vector<FileRecord> out;
    out.reserve(hits.size());
    if (auto s = fetch_all(conn, batch_ids, out); !s.ok()) return s.error();
    return Settled(std::move(out));
  }
}

}  // namespace

Status ensure_search_indexes(Connection& conn) { return conn.exec(kSearchIndexes); }

std::vector<std::string> requested_extensions(const SearchRequest& request) {
  std::vector<std::string> raw;
  if (request.extensions) raw = *request.extensions;
  if (request.extension) raw.push_back(*request.extension);
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& entry : raw) {
    std::string_view text = platform::trim_white_space(entry);
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    std::string lowered = platform::to_lower(text);
    if (lowered.empty() || !seen.insert(lowered).second) continue;
    out.push_back(std::move(lowered));
  }
  return out;
}

namespace detail {

Result<std::vector<FileRecord>> query_matching_files_by_statement(
    Connection& conn, const std::vector<std::string>& tokens,
    const std::vector<std::string>& extensions, const DateWindow& window,
    const std::optional<std::string>& folder) {
  std::string sql =
      "SELECT id, path, name, extension, size_bytes, created_at, modified_at, indexed_at, "
      "source_root\n         FROM files WHERE 1 = 1";
  const std::string expression = match_expression(tokens);
  if (!expression.empty()) {
    sql += " AND id IN (SELECT rowid FROM files_fts WHERE files_fts MATCH ?)";
  }
  // One parameter for the whole list: a long list stays within the statement's parameter limit.
  if (!extensions.empty()) sql += " AND extension IN (SELECT value FROM json_each(?))";
  if (window.from) sql += " AND COALESCE(modified_at, created_at) >= ?";
  if (window.to) sql += " AND COALESCE(modified_at, created_at) <= ?";
  if (folder) sql += kFolderCondition;
  sql += kRowOrder;
  sql += " LIMIT 20000";

  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return stmt.error();
  int index = 1;
  if (!expression.empty()) {
    if (auto s = stmt->bind_text(index++, expression); !s.ok()) return s.error();
  }
  if (!extensions.empty()) {
    if (auto s = stmt->bind_text(index++, extension_list_json(extensions)); !s.ok()) {
      return s.error();
    }
  }
  if (window.from) {
    if (auto s = stmt->bind_int64(index++, *window.from); !s.ok()) return s.error();
  }
  if (window.to) {
    if (auto s = stmt->bind_int64(index++, *window.to); !s.ok()) return s.error();
  }
  if (folder) {
    for (const std::string& bound : folder_bounds(*folder)) {
      if (auto s = stmt->bind_text(index++, bound); !s.ok()) return s.error();
    }
  }
  return read_file_records(*stmt);
}

}  // namespace detail

Result<std::vector<FileRecord>> query_matching_files(Connection& conn,
                                                     const std::vector<std::string>& tokens,
                                                     const std::vector<std::string>& extensions,
                                                     const DateWindow& window) {
  std::optional<Transaction> snapshot;
  if (auto s = open_snapshot(conn, snapshot); !s.ok()) return s.error();
  auto candidates = find_candidates(conn, tokens, ExtensionSet(extensions), window, std::nullopt);
  if (!candidates.ok()) return candidates.error();
  if (candidates->direct) return std::move(candidates->rows);
  std::vector<int64_t> ids;
  ids.reserve(candidates->keys.size());
  for (const RowKey& k : candidates->keys) ids.push_back(k.id);
  std::vector<FileRecord> rows;
  if (auto s = fetch_all(conn, ids, rows); !s.ok()) return s.error();
  return rows;
}

namespace {

// The list drives the join, so each id is one seek into the table, in the list's order, with
// no temporary index of the list built first; the ids are distinct, so no row comes twice.
constexpr std::string_view kBriefsByIdsSql =
    "SELECT f.id, f.path, f.name, f.size_bytes, f.created_at, f.modified_at, f.indexed_at,"
    " f.source_root FROM json_each(?1) AS j CROSS JOIN files AS f ON f.id = j.value";

// A brief with what orders it among the rows; `name_at` and `name_size` range over the same
// text as its other texts.
struct BriefRow {
  FileBrief brief;
  int64_t id = 0;
  int64_t key = 0;
  size_t name_at = 0;
  size_t name_size = 0;
};

std::optional<int64_t> optional_column(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt, column);
}

// Appends a column's text to `text`, returning where it starts.
size_t append_column(sqlite3_stmt* stmt, int column, std::string& text, size_t& size) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  size = static_cast<size_t>(sqlite3_column_bytes(stmt, column));
  const size_t at = text.size();
  if (size > 0) text.append(bytes, size);
  return at;
}

// Rows of one root carry the same root text, so a root equal to the one before reuses its range.
void add_root(std::string& text, BriefRow& row, std::string_view root, size_t& last_root_at,
              size_t& last_root_size, bool& have_root) {
  if (have_root && std::string_view(text).substr(last_root_at, last_root_size) == root) {
    row.brief.root_at = last_root_at;
    row.brief.root_size = last_root_size;
    return;
  }
  row.brief.root_at = text.size();
  row.brief.root_size = root.size();
  text.append(root);
  last_root_at = row.brief.root_at;
  last_root_size = row.brief.root_size;
  have_root = true;
}

// Reads the briefs of the distinct `ids` (any order back; an id without a row is skipped). The
// names are read only `with_names`: nothing but the order among rows needs them.
Status fetch_briefs(Connection& conn, const int64_t* ids, size_t count, bool with_names,
                    std::string& text, std::vector<BriefRow>& out) {
  const std::string list = id_list_json(ids, count);
  auto stmt = conn.prepare_cached(kBriefsByIdsSql);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, list); !s.ok()) return s;
  sqlite3_stmt* raw = stmt->raw();
  size_t last_root_at = 0;
  size_t last_root_size = 0;
  bool have_root = false;
  while (true) {
    auto step = stmt->step();
    if (!step.ok()) return step.error();
    if (!*step) break;
    BriefRow row;
    row.id = sqlite3_column_int64(raw, 0);
    row.brief.path_at = append_column(raw, 1, text, row.brief.path_size);
    if (with_names) row.name_at = append_column(raw, 2, text, row.name_size);
    row.brief.size_bytes = sqlite3_column_int64(raw, 3);
    row.brief.created_at = optional_column(raw, 4);
    row.brief.modified_at = optional_column(raw, 5);
    row.key = row.brief.modified_at  ? *row.brief.modified_at
              : row.brief.created_at ? *row.brief.created_at
                                     : sqlite3_column_int64(raw, 6);
    const auto* root = reinterpret_cast<const char*>(sqlite3_column_text(raw, 7));
    const std::string_view root_text(root == nullptr ? "" : root,
                                     static_cast<size_t>(sqlite3_column_bytes(raw, 7)));
    add_root(text, row, root_text, last_root_at, last_root_size, have_root);
    out.push_back(row);
  }
  return {};
}

Status fetch_all_briefs(Connection& conn, const std::vector<int64_t>& ids, bool with_names,
                        std::string& text, std::vector<BriefRow>& out) {
  out.reserve(ids.size());
  // Paths run to about a hundred bytes; growing the buffer as it fills copies it each time.
  text.reserve(text.size() + ids.size() * 128);
  for (size_t at = 0; at < ids.size(); at += kFetchBatch) {
    const size_t count = std::min(kFetchBatch, ids.size() - at);
    if (auto s = fetch_briefs(conn, ids.data() + at, count, with_names, text, out); !s.ok()) {
      return s;
    }
  }
  return {};
}

FileBriefs briefs_of_records(const std::vector<FileRecord>& records) {
  FileBriefs out;
  out.files.reserve(records.size());
  for (const FileRecord& r : records) {
    FileBrief b;
    b.path_at = out.text.size();
    b.path_size = r.path.size();
    out.text += r.path;
    b.root_at = out.text.size();
    b.root_size = r.source_root.size();
    out.text += r.source_root;
    b.size_bytes = r.size_bytes;
    b.modified_at = r.modified_at;
    b.created_at = r.created_at;
    out.files.push_back(b);
  }
  return out;
}

}  // namespace

Result<FileBriefs> query_matching_file_briefs(Connection& conn,
                                              const std::vector<std::string>& tokens,
                                              const std::optional<std::string>& folder) {
  std::optional<Transaction> snapshot;
  if (auto s = open_snapshot(conn, snapshot); !s.ok()) return s.error();
  auto narrowed = narrowed_ids(conn, match_expression(tokens), folder);
  if (!narrowed.ok()) return narrowed.error();
  std::vector<int64_t> ids = narrowed->value_or(std::vector<int64_t>{});
  FileBriefs out;
  std::vector<BriefRow> rows;
  if (!*narrowed || ids.size() > kDirectReadLimit) {
    std::optional<IdSet> members;
    if (*narrowed) members.emplace(ids);
    bool indexed = true;
    auto keys =
        walk_newest(conn, members ? &*members : nullptr, ExtensionSet({}), DateWindow{}, indexed);
    if (!keys.ok()) return keys.error();
    if (!indexed) {
      auto records =
          detail::query_matching_files_by_statement(conn, tokens, {}, DateWindow{}, folder);
      if (!records.ok()) return records.error();
      return briefs_of_records(*records);
    }
    std::vector<int64_t> chosen;
    chosen.reserve(keys->size());
    for (const RowKey& k : *keys) chosen.push_back(k.id);
    if (auto s = fetch_all_briefs(conn, chosen, false, out.text, rows); !s.ok()) {
      return s.error();
    }
    out.files.reserve(rows.size());
    for (const BriefRow& r : rows) out.files.push_back(r.brief);
    return out;
  }
  // Only a cut needs the order, and a cut only the newest rows on one side of it.
  const bool cut = ids.size() > kRowLimit;
  if (auto s = fetch_all_briefs(conn, ids, cut, out.text, rows); !s.ok()) return s.error();
  const std::string_view text(out.text);
  const auto before = [text](const BriefRow& a, const BriefRow& b) {
    if (a.key != b.key) return a.key > b.key;
    if (int c = compare_desc(a.brief.modified_at, b.brief.modified_at); c != 0) return c < 0;
    if (int c = compare_desc(a.brief.created_at, b.brief.created_at); c != 0) return c < 0;
    const std::string_view na = text.substr(a.name_at, a.name_size);
    const std::string_view nb = text.substr(b.name_at, b.name_size);
    if (na != nb) return na > nb;
    return a.id > b.id;
  };
  if (rows.size() > kRowLimit) {
    std::nth_element(rows.begin(), rows.begin() + kRowLimit, rows.end(), before);
    rows.resize(kRowLimit);
  }
  out.files.reserve(rows.size());
  for (const BriefRow& r : rows) out.files.push_back(r.brief);
  return out;
}

std::vector<FileRecord> retain_search_matches(std::vector<FileRecord> records,
                                              const std::vector<std::string>& extensions,
                                              const std::optional<std::string>& folder,
                                              const DateWindow& window,
                                              const std::vector<std::string>& tokens) {
  const ExtensionSet extension_set(extensions);
  std::erase_if(records, [&](const FileRecord& r) {
    return !extension_set.matches(r.extension) || !in_folder(r, folder) ||
           !in_date_window(record_date(r), window) || !contains_all_terms(r, tokens);
  });
  return records;
}

std::vector<FileRecord> retain_recent_matches(std::vector<FileRecord> records,
                                              const std::optional<std::string>& folder) {
  std::erase_if(records, [&](const FileRecord& r) { return !in_folder(r, folder); });
  return records;
}

int64_t score_result(const FileRecord& record, const std::vector<std::string>& tokens,
                     const std::vector<std::string>& extensions, const DateWindow& window) {
  const std::string lower_name = lower_for_search(record.name);
  const std::string lower_path = lower_for_search(record.path);
  const bool extension_hit = !extensions.empty() && extension_matches(record.extension, extensions);
  return score_lowered(record, lower_name, lower_path, tokens, extension_hit, window);
}

bool search_result_order(const ScoredHit& a, const ScoredHit& b) {
  return ranks_before(a.score, a.record.modified_at.value_or(0), b.score,
                      b.record.modified_at.value_or(0));
}

Result<std::vector<FileRecord>> run_file_search(Connection& conn, const SearchRequest& request,
                                                const platform::Clock& clock) {
  const int64_t limit =
      request.limit ? clamp_limit(*request.limit, kMaxSearchLimit) : kDefaultSearchLimit;

  std::vector<std::string> inferred_extensions;
  std::optional<std::string> inferred_rough_time;
  if (request.description) {
    const std::string lowered = platform::to_lower(*request.description);
    inferred_extensions = infer_extensions(lowered);
    inferred_rough_time = infer_rough_time(lowered);
  }

  std::vector<std::string> tokens;
  if (request.keywords) tokens = query_tokens(*request.keywords);
  if (request.description) {
    for (std::string& t : query_tokens(*request.description)) tokens.push_back(std::move(t));
  }

  std::vector<std::string> extensions = requested_extensions(request);
  if (extensions.empty()) extensions = std::move(inferred_extensions);
  const ExtensionSet extension_set(extensions);
  const std::optional<std::string> folder = trim_trailing_separators(request.folder_path);
  const std::optional<std::string>& rough_time =
      request.rough_time ? request.rough_time : inferred_rough_time;
  const DateWindow window =
      resolve_date_window_at(rough_time, request.date_from, request.date_to, clock.now_unix());

  std::optional<Transaction> snapshot;
  if (auto s = open_snapshot(conn, snapshot); !s.ok()) return s.error();
  const size_t keep_at_most = static_cast<size_t>(limit);
  auto settled = search_newest_rows(conn, tokens, extension_set, folder, window, keep_at_most);
  if (!settled.ok()) return settled.error();
  if (*settled) return std::move(**settled);
  auto candidates = find_candidates(conn, tokens, extension_set, window, folder);
  if (!candidates.ok()) return candidates.error();

  if (candidates->direct) {
    // Every row is at hand: the tests of retain_search_matches and the score of
    // score_result, lower-casing each row once, then the first hits of the stable order.
    std::vector<FileRecord>& rows = candidates->rows;
    std::vector<Ranked> ranked;
    for (size_t i = 0; i < rows.size(); ++i) {
      const FileRecord& r = rows[i];
      if (!extension_set.matches(r.extension) || !in_folder(r, folder) ||
          !in_date_window(record_date(r), window)) {
        continue;
      }
      const std::string lower_name = lower_for_search(r.name);
      const std::string lower_path = lower_for_search(r.path);
      if (!contains_all_terms_lowered(lower_name, lower_path, tokens)) continue;
      const int64_t score =
          score_lowered(r, lower_name, lower_path, tokens, !extension_set.empty(), window);
      ranked.push_back(Ranked{score, r.modified_at.value_or(0), i, true});
    }
    const size_t keep = std::min(ranked.size(), keep_at_most);
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                      ranked.end(), ranked_before);
    std::vector<FileRecord> out;
    out.reserve(keep);
    for (size_t i = 0; i < keep; ++i) out.push_back(std::move(rows[ranked[i].position]));
    return out;
  }

  // Only index entries are at hand. A hit's score is fixed by its name except for the +15 of
  // each token that only its path holds, and a token that neither holds makes no hit; so
  // counting +15 for every token the name lacks gives each row the score it has if it is a
  // hit. A row whose name holds every token, with no folder to test, is surely a hit; any
  // other row is read and tested before it is taken. Taking rows in the order of those scores
  // then yields the hits in exactly the order of search_result_order.
  const std::vector<RowKey>& keys = candidates->keys;
  std::vector<Ranked> ranked;
  ranked.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const RowKey& k = keys[i];
    const std::string lower_name = lower_for_search(k.name);
    int64_t score = 0;
    bool name_holds_all = true;
    for (const std::string& token : tokens) {
      if (lower_name == token) {
        score += 100;
      } else if (lower_name.find(token) != std::string::npos) {
        score += 40;
      } else {
        score += 15;
        name_holds_all = false;
      }
    }
    // Every row here passed the statement's extension and window tests, so the hit addends
    // are the same for all of them; the extension list holds only the row's own extension.
    score += (extensions.empty() ? 0 : 25) + 20;
    ranked.push_back(Ranked{score, k.modified_at.value_or(0), i, name_holds_all && !folder});
  }
  std::sort(ranked.begin(), ranked.end(), ranked_before);

  std::vector<FileRecord> out;
  std::vector<int64_t> batch_ids;
  std::vector<FileRecord> batch;
  size_t next = 0;
  while (out.size() < keep_at_most && next < ranked.size()) {
    // Read a few more rows than are still wanted, since some may fail their tests.
    const size_t want = keep_at_most - out.size();
    const size_t take = std::min({ranked.size() - next, want * 2 + 16, kFetchBatch});
    batch_ids.clear();
    for (size_t i = next; i < next + take; ++i) batch_ids.push_back(keys[ranked[i].position].id);
    batch.clear();
    if (auto s = fetch_rows(conn, batch_ids.data(), batch_ids.size(), batch); !s.ok()) {
      return s.error();
    }
    std::unordered_map<int64_t, size_t> by_id;
    for (size_t i = 0; i < batch.size(); ++i) by_id.emplace(batch[i].id, i);
    for (size_t i = next; i < next + take && out.size() < keep_at_most; ++i) {
      auto found = by_id.find(keys[ranked[i].position].id);
      if (found == by_id.end()) continue;  // the row went between the walk and the read
      FileRecord& r = batch[found->second];
      if (!ranked[i].certain) {
        if (!in_folder(r, folder)) continue;
        const std::string lower_name = lower_for_search(r.name);
        const std::string lower_path = lower_for_search(r.path);
        if (!contains_all_terms_lowered(lower_name, lower_path, tokens)) continue;
      }
      out.push_back(std::move(r));
    }
    next += take;
  }
  return out;
}

Result<std::vector<FileRecord>> query_recent_files(Connection& conn, int64_t limit,
                                                   const std::optional<std::string>& folder) {
  // Five times the limit is taken only after the limit is brought into range, so no limit,
  // however large, can overflow the product; the result is the same for every limit that
  // does not overflow.
  const int64_t rows_to_read =
      limit < 1 ? 1
                : std::min<int64_t>(std::min<int64_t>(limit, kMaxRecentRows) * 5, kMaxRecentRows);
  const std::optional<std::string> within = trim_trailing_separators(folder);
  const size_t n = static_cast<size_t>(clamp_limit(limit, kMaxSearchLimit));
  // A folder may take a second read, which must see the index as the first one did.
  std::optional<Transaction> snapshot;
  if (within) {
    if (auto s = open_snapshot(conn, snapshot); !s.ok()) return s.error();
  }
  auto stmt = conn.prepare_cached(kRecentSql);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_int64(1, rows_to_read); !s.ok()) return s.error();
  auto read = read_file_records(*stmt);
  if (!read.ok()) return read.error();
  std::vector<FileRecord> kept = retain_recent_matches(std::move(*read), within);
  if (within && kept.size() < n) {
    // Fewer of the folder's files than asked lie among the newest rows: the folder then
    // narrows the rows before the newest are read, as in a file search, so a folder whose
    // files are all older than the newest elsewhere still shows its own.
    auto candidates = find_candidates(conn, {}, ExtensionSet({}), DateWindow{}, within);
    if (!candidates.ok()) return candidates.error();
    const auto take = static_cast<size_t>(rows_to_read);
    std::vector<FileRecord> rows;
    if (candidates->direct) {
      rows = std::move(candidates->rows);
      if (rows.size() > take) rows.resize(take);
    } else {
      std::vector<int64_t> ids;
      for (size_t i = 0; i < candidates->keys.size() && i < take; ++i) {
        ids.push_back(candidates->keys[i].id);
      }
      if (auto s = fetch_all(conn, ids, rows); !s.ok()) return s.error();
    }
    kept = retain_recent_matches(std::move(rows), within);
  }
  if (kept.size() > n) kept.resize(n);
  return kept;
}

}  // namespace quillo::index
