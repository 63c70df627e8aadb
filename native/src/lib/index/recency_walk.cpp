#include "lib/index/recency_walk.h"

#include <sqlite3.h>

#include "lib/json/writer.h"

namespace quillo::index::search_internal {

namespace {

// True when the entry of `a` comes before that of `b` in row order, reading names only to
// settle a tie.
bool cursor_before(Cursor& a, Cursor& b) {
  const RowKey& x = a.row;
  const RowKey& y = b.row;
  if (int c =
          compare_recency(x.key, x.modified_at, x.created_at, y.key, y.modified_at, y.created_at);
      c != 0) {
    return c < 0;
  }
  return row_before(a.with_name(), b.with_name());
}

}  // namespace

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
// time a statement names it.
Result<Statement> prepare_walk(Connection& conn, const std::string& sql) {
  if (sql.find(kIdSetFunction) != std::string::npos) {
    if (Status defined = conn.define_function(kIdSetFunction, 2, in_id_set); !defined) {
      return defined.error();
    }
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

// Binds a walk statement's parameters: the extension of cursor `i` or the whole list, as
// `source` reads them, the window's bounds and the member set.
Status bind_walk(Statement& stmt, WalkSource source, const std::vector<std::string>& extensions,
                 size_t i, const DateWindow& window, const IdSet* members) {
  if (source == WalkSource::kOneExtension) {
    if (auto s = stmt.bind_text(1, extensions[i]); !s.ok()) return s.error();
  } else if (source == WalkSource::kExtensionList) {
    if (auto s = stmt.bind_text(1, extension_list_json(extensions)); !s.ok()) {
      return s.error();
    }
  }
  if (window.from) {
    if (auto s = stmt.bind_int64(2, *window.from); !s.ok()) return s.error();
  }
  if (window.to) {
    if (auto s = stmt.bind_int64(3, *window.to); !s.ok()) return s.error();
  }
  if (members != nullptr) {
    if (auto s = stmt.bind_pointer(4, const_cast<IdSet*>(members), kIdSetType); !s.ok()) {
      return s.error();
    }
  }
  return {};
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
    if (auto s = bind_walk(cursor.stmt, source, extensions, i, window, members); !s.ok()) {
      return s.error();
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

}  // namespace quillo::index::search_internal
