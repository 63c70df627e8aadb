#include "lib/index/file_search.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "lib/platform/unicode.h"

namespace quillo::index {
namespace {

constexpr int64_t kDefaultSearchLimit = 100;
constexpr int64_t kMaxSearchLimit = 500;
constexpr int64_t kMaxRecentRows = 1000;

// Up to this many full-text matches, reading every match and sorting it in memory is cheaper
// than walking the recency index; beyond it the walk stops after the newest 20000 matches
// and reads only those rows.
constexpr size_t kDirectReadLimit = 25'000;

// Rows are fetched by id in batches of this many through one statement.
constexpr size_t kFetchBatch = 4'000;

constexpr std::string_view kRecencyKey = "COALESCE(modified_at, created_at, indexed_at)";

constexpr std::string_view kSearchIndexes =
    "CREATE INDEX IF NOT EXISTS idx_files_recency"
    " ON files(COALESCE(modified_at, created_at, indexed_at));"
    "CREATE INDEX IF NOT EXISTS idx_files_extension_recency"
    " ON files(extension, COALESCE(modified_at, created_at, indexed_at));";

constexpr std::string_view kFtsIdsSql = "SELECT rowid FROM files_fts WHERE files_fts MATCH ?1";

constexpr std::string_view kFetchByIdsSql =
    "SELECT id, path, name, extension, size_bytes, created_at, modified_at, indexed_at,"
    " source_root FROM files WHERE id IN (SELECT value FROM json_each(?1))";

constexpr std::string_view kRecentSql =
    "SELECT id, path, name, extension, size_bytes, created_at, modified_at, indexed_at,\n"
    "       source_root\n"
    "  FROM files\n"
    " ORDER BY COALESCE(modified_at, created_at, indexed_at) DESC, id DESC\n"
    " LIMIT ?1";

int64_t recency_key(const FileRecord& r) {
  if (r.modified_at) return *r.modified_at;
  if (r.created_at) return *r.created_at;
  return r.indexed_at;
}

// The row order of the database half: the newest first, ties by the higher id.
bool newer_first(const FileRecord& a, const FileRecord& b) {
  const int64_t ka = recency_key(a);
  const int64_t kb = recency_key(b);
  if (ka != kb) return ka > kb;
  return a.id > b.id;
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

// The list as the SQL `IN (...)` test sees it: each value once.
std::vector<std::string> distinct(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& v : values) {
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  return out;
}

// The statement's extension and window conditions, evaluated on a row already read: `IN`
// compares texts byte for byte, and COALESCE(modified_at, created_at) of a row with neither
// is NULL, which no bound admits.
bool passes_conditions(const FileRecord& r, const std::vector<std::string>& extensions,
                       const DateWindow& window) {
  if (!extensions.empty() &&
      std::find(extensions.begin(), extensions.end(), r.extension) == extensions.end()) {
    return false;
  }
  if (window.from || window.to) {
    const std::optional<int64_t> date = record_date(r);
    if (!date) return false;
    if (window.from && *date < *window.from) return false;
    if (window.to && *date > *window.to) return false;
  }
  return true;
}

Result<std::vector<int64_t>> full_text_ids(Connection& conn, const std::string& expression) {
  auto stmt = conn.prepare_cached(kFtsIdsSql);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, expression); !s.ok()) return s.error();
  std::vector<int64_t> ids;
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) return row.error();
    if (!*row) break;
    ids.push_back(stmt->column_int64(0));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Reads the rows of `ids` (in any order) and appends them to `out` in the database's order.
Status fetch_rows(Connection& conn, const int64_t* ids, size_t count,
                  std::vector<FileRecord>& out) {
  std::string list = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) list += ',';
    list += std::to_string(ids[i]);
  }
  list += ']';
  auto stmt = conn.prepare_cached(kFetchByIdsSql);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, list); !s.ok()) return s;
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) return row.error();
    if (!*row) break;
    auto record = read_file_record(*stmt);
    if (!record.ok()) return record.error();
    out.push_back(std::move(*record));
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

// One ordered source of (recency key, id), newest first, read from a search index alone.
struct Cursor {
  Statement stmt;
  bool live = false;
  int64_t key = 0;
  int64_t id = 0;

  Status advance() {
    auto row = stmt.step();
    if (!row.ok()) return row.error();
    live = *row;
    if (live) {
      key = stmt.column_int64(0);
      id = stmt.column_int64(1);
    }
    return {};
  }
};

std::string walk_sql(bool by_extension, const DateWindow& window) {
  std::string sql = "SELECT ";
  sql += kRecencyKey;
  sql += ", id FROM files INDEXED BY ";
  sql += by_extension ? "idx_files_extension_recency WHERE extension = ?1"
                      : "idx_files_recency WHERE 1 = 1";
  // A row inside the window has a record date, and then its recency key is that date, so
  // the window bounds the key as well; the exact window test follows once the row is read.
  if (window.from) {
    sql += " AND ";
    sql += kRecencyKey;
    sql += " >= ?2";
  }
  if (window.to) {
    sql += " AND ";
    sql += kRecencyKey;
    sql += " <= ?3";
  }
  sql += " ORDER BY ";
  sql += kRecencyKey;
  sql += " DESC, id DESC";
  return sql;
}

// Walks the recency order (merged over the extensions when there are any), keeps the ids in
// `members` (all when null), reads those rows in batches and stops at the row limit. A
// database without the search indexes (one whose schema was not ensured by this program) is
// read by the plain statement instead.
Result<std::vector<FileRecord>> walk_newest(Connection& conn, const IdSet* members,
                                            const std::vector<std::string>& tokens,
                                            const std::vector<std::string>& extensions,
                                            const DateWindow& window) {
  std::vector<Cursor> cursors;
  const bool by_extension = !extensions.empty();
  const std::string sql = walk_sql(by_extension, window);
  const size_t sources = by_extension ? extensions.size() : 1;
  for (size_t i = 0; i < sources; ++i) {
    // A missing index shows when the statement is prepared, or, for a statement cached
    // before the index went, at its first step.
    auto stmt = conn.prepare_cached(sql);
    if (!stmt.ok()) {
      if (i == 0) {
        return detail::query_matching_files_by_statement(conn, tokens, extensions, window);
      }
      return stmt.error();
    }
    Cursor cursor{std::move(*stmt)};
    if (by_extension) {
      if (auto s = cursor.stmt.bind_text(1, extensions[i]); !s.ok()) return s.error();
    }
    if (window.from) {
      if (auto s = cursor.stmt.bind_int64(2, *window.from); !s.ok()) return s.error();
    }
    if (window.to) {
      if (auto s = cursor.stmt.bind_int64(3, *window.to); !s.ok()) return s.error();
    }
    if (auto s = cursor.advance(); !s.ok()) {
      if (i == 0) {
        cursor.stmt = Statement();
        return detail::query_matching_files_by_statement(conn, tokens, extensions, window);
      }
      return s.error();
    }
    cursors.push_back(std::move(cursor));
  }

  std::vector<FileRecord> out;
  std::vector<int64_t> batch;
  std::vector<FileRecord> fetched;
  std::unordered_map<int64_t, size_t> position;
  const size_t limit = static_cast<size_t>(kMatchingRowLimit);
  bool exhausted = false;
  while (out.size() < limit && !exhausted) {
    batch.clear();
    const size_t want = std::min(kFetchBatch, limit - out.size());
    while (batch.size() < want) {
      Cursor* next = nullptr;
      for (Cursor& c : cursors) {
        if (c.live && (next == nullptr || c.key > next->key ||
                       (c.key == next->key && c.id > next->id))) {
          next = &c;
        }
      }
      if (next == nullptr) {
        exhausted = true;
        break;
      }
      if (members == nullptr || members->contains(next->id)) batch.push_back(next->id);
      if (auto s = next->advance(); !s.ok()) return s.error();
    }
    if (batch.empty()) break;
    fetched.clear();
    if (auto s = fetch_rows(conn, batch.data(), batch.size(), fetched); !s.ok()) {
      return s.error();
    }
    // Back into walk order, dropping rows the window bound only approximately.
    position.clear();
    for (size_t i = 0; i < fetched.size(); ++i) position.emplace(fetched[i].id, i);
    for (int64_t id : batch) {
      auto found = position.find(id);
      if (found == position.end()) continue;
      FileRecord& r = fetched[found->second];
      if (!passes_conditions(r, extensions, window)) continue;
      out.push_back(std::move(r));
      if (out.size() == limit) break;
    }
  }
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

int64_t score_lowered(const FileRecord& record, std::string_view lower_name,
                      std::string_view lower_path, const std::vector<std::string>& tokens,
                      const std::vector<std::string>& extensions, const DateWindow& window) {
  int64_t score = 0;
  add_token_scores(lower_name, lower_path, tokens, score);
  if (!extensions.empty() && extension_matches(record.extension, extensions)) score += 25;
  if (in_date_window(record_date(record), window)) score += 20;
  return score;
}

// A higher score first; with equal scores the later modification time.
bool ranks_before(int64_t score_a, int64_t modified_a, int64_t score_b, int64_t modified_b) {
  if (score_a != score_b) return score_a > score_b;
  return modified_a > modified_b;
}

int64_t clamp_limit(int64_t value, int64_t high) { return std::clamp<int64_t>(value, 1, high); }

}  // namespace

Status ensure_search_indexes(Connection& conn) { return conn.exec(kSearchIndexes); }

std::vector<std::string> requested_extensions(const SearchRequest& request) {
  std::vector<std::string> raw;
  if (request.extensions) raw = *request.extensions;
  if (request.extension) raw.push_back(*request.extension);
  std::vector<std::string> out;
  for (const std::string& entry : raw) {
    std::string_view text = platform::trim_white_space(entry);
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    std::string lowered = platform::to_lower(text);
    if (lowered.empty()) continue;
    if (std::find(out.begin(), out.end(), lowered) != out.end()) continue;
    out.push_back(std::move(lowered));
  }
  return out;
}

namespace detail {

Result<std::vector<FileRecord>> query_matching_files_by_statement(
    Connection& conn, const std::vector<std::string>& tokens,
    const std::vector<std::string>& extensions, const DateWindow& window) {
  std::string sql =
      "SELECT id, path, name, extension, size_bytes, created_at, modified_at, indexed_at, "
      "source_root\n         FROM files WHERE 1 = 1";
  const std::string expression = match_expression(tokens);
  if (!expression.empty()) sql += " AND id IN (SELECT rowid FROM files_fts WHERE files_fts MATCH ?)";
  if (!extensions.empty()) {
    sql += " AND extension IN (";
    for (size_t i = 0; i < extensions.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
  }
  if (window.from) sql += " AND COALESCE(modified_at, created_at) >= ?";
  if (window.to) sql += " AND COALESCE(modified_at, created_at) <= ?";
  sql += " ORDER BY COALESCE(modified_at, created_at, indexed_at) DESC, id DESC LIMIT 20000";

  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return stmt.error();
  int index = 1;
  if (!expression.empty()) {
    if (auto s = stmt->bind_text(index++, expression); !s.ok()) return s.error();
  }
  for (const std::string& ext : extensions) {
    if (auto s = stmt->bind_text(index++, ext); !s.ok()) return s.error();
  }
  if (window.from) {
    if (auto s = stmt->bind_int64(index++, *window.from); !s.ok()) return s.error();
  }
  if (window.to) {
    if (auto s = stmt->bind_int64(index++, *window.to); !s.ok()) return s.error();
  }
  return read_file_records(*stmt);
}

}  // namespace detail

Result<std::vector<FileRecord>> query_matching_files(Connection& conn,
                                                     const std::vector<std::string>& tokens,
                                                     const std::vector<std::string>& extensions,
                                                     const DateWindow& window) {
  const std::vector<std::string> exts = distinct(extensions);
  const std::string expression = match_expression(tokens);
  if (expression.empty()) return walk_newest(conn, nullptr, tokens, exts, window);

  auto ids = full_text_ids(conn, expression);
  if (!ids.ok()) return ids.error();
  if (ids->size() > kDirectReadLimit) {
    const IdSet members(*ids);
    return walk_newest(conn, &members, tokens, exts, window);
  }
  std::vector<FileRecord> rows;
  for (size_t at = 0; at < ids->size(); at += kFetchBatch) {
    const size_t count = std::min(kFetchBatch, ids->size() - at);
    if (auto s = fetch_rows(conn, ids->data() + at, count, rows); !s.ok()) return s.error();
  }
  std::erase_if(rows, [&](const FileRecord& r) { return !passes_conditions(r, exts, window); });
  std::sort(rows.begin(), rows.end(), newer_first);
  if (rows.size() > static_cast<size_t>(kMatchingRowLimit)) {
    rows.resize(static_cast<size_t>(kMatchingRowLimit));
  }
  return rows;
}

std::vector<FileRecord> retain_search_matches(std::vector<FileRecord> records,
                                              const std::vector<std::string>& extensions,
                                              const std::optional<std::string>& folder,
                                              const DateWindow& window,
                                              const std::vector<std::string>& tokens) {
  std::erase_if(records, [&](const FileRecord& r) {
    return !extension_matches(r.extension, extensions) || !in_folder(r, folder) ||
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
  const std::string lower_name = platform::to_lower(record.name);
  const std::string lower_path = platform::to_lower(record.path);
  return score_lowered(record, lower_name, lower_path, tokens, extensions, window);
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
  const std::optional<std::string> folder = trim_trailing_separators(request.folder_path);
  const std::optional<std::string>& rough_time =
      request.rough_time ? request.rough_time : inferred_rough_time;
  const DateWindow window =
      resolve_date_window_at(rough_time, request.date_from, request.date_to, clock.now_unix());

  auto rows = query_matching_files(conn, tokens, extensions, window);
  if (!rows.ok()) return rows.error();

  // The same tests as retain_search_matches and score_result, lower-casing each hit once.
  // Only the keys are sorted; the position in statement order settles what the stable order
  // of search_result_order leaves equal, so a partial sort gives exactly its first hits.
  struct Ranked {
    int64_t score;
    int64_t modified;
    size_t position;
  };
  std::vector<Ranked> ranked;
  for (size_t i = 0; i < rows->size(); ++i) {
    const FileRecord& r = (*rows)[i];
    if (!extension_matches(r.extension, extensions) || !in_folder(r, folder) ||
        !in_date_window(record_date(r), window)) {
      continue;
    }
    const std::string lower_name = platform::to_lower(r.name);
    const std::string lower_path = platform::to_lower(r.path);
    if (!contains_all_terms_lowered(lower_name, lower_path, tokens)) continue;
    ranked.push_back(Ranked{score_lowered(r, lower_name, lower_path, tokens, extensions, window),
                            r.modified_at.value_or(0), i});
  }
  const size_t keep = std::min(ranked.size(), static_cast<size_t>(limit));
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                    ranked.end(), [](const Ranked& a, const Ranked& b) {
                      if (ranks_before(a.score, a.modified, b.score, b.modified)) return true;
                      if (ranks_before(b.score, b.modified, a.score, a.modified)) return false;
                      return a.position < b.position;
                    });
  std::vector<FileRecord> out;
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) out.push_back(std::move((*rows)[ranked[i].position]));
  return out;
}

Result<std::vector<FileRecord>> query_recent_files(Connection& conn, int64_t limit,
                                                   const std::optional<std::string>& folder) {
  // Five times the limit is taken only after the limit is brought into range, so no limit,
  // however large, can overflow the product; the result is the same for every limit that
  // does not overflow.
  const int64_t rows_to_read =
      limit < 1 ? 1 : std::min<int64_t>(std::min<int64_t>(limit, kMaxRecentRows) * 5,
                                        kMaxRecentRows);
  auto stmt = conn.prepare_cached(kRecentSql);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_int64(1, rows_to_read); !s.ok()) return s.error();
  auto rows = read_file_records(*stmt);
  if (!rows.ok()) return rows.error();
  std::vector<FileRecord> kept = retain_recent_matches(std::move(*rows), folder);
  const size_t n = static_cast<size_t>(clamp_limit(limit, kMaxSearchLimit));
  if (kept.size() > n) kept.resize(n);
  return kept;
}

}  // namespace quillo::index
