#include "lib/index/file_search.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lib/index/candidate_ids.h"
#include "lib/index/file_search_reference.h"
#include "lib/index/newest_rows_search.h"
#include "lib/index/recency_walk.h"
#include "lib/index/row_order.h"
#include "lib/index/search_scoring.h"
#include "lib/platform/unicode.h"

namespace quillo::index {
namespace {

using namespace search_internal;

constexpr int64_t kDefaultSearchLimit = 100;
constexpr int64_t kMaxSearchLimit = 500;
constexpr int64_t kMaxRecentRows = 1000;
// Up to this many full-text matches, reading every match and sorting it in memory is cheaper
// than walking the recency index; beyond it the walk stops after the newest 20000 matches.
constexpr size_t kDirectReadLimit = 25'000;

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

}  // namespace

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

namespace {

// The records in the folder (all of them when none is given), order kept.
std::vector<FileRecord> retain_recent_matches(std::vector<FileRecord> records,
                                              const std::optional<std::string>& folder) {
  std::erase_if(records, [&](const FileRecord& r) { return !in_folder(r, folder); });
  return records;
}

}  // namespace

int64_t score_result(const FileRecord& record, const std::vector<std::string>& tokens,
                     const std::vector<std::string>& extensions, const DateWindow& window) {
  const std::string lower_name = lower_for_search(record.name);
  const std::string lower_path = lower_for_search(record.path);
  const bool extension_hit = !extensions.empty() && extension_matches(record.extension, extensions);
  return score_lowered(record, lower_name, lower_path, tokens, extension_hit, window);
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
  // then yields the hits in exactly the order of ranks_before.
  const std::vector<RowKey>& keys = candidates->keys;
  std::vector<Ranked> ranked;
  ranked.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const RowKey& k = keys[i];
    const std::string lower_name = lower_for_search(k.name);
    bool name_holds_all = true;
    // Every row here passed the statement's extension and window tests, so the hit addends
    // are the same for all of them; the extension list holds only the row's own extension.
    const int64_t score = token_score(lower_name, nullptr, tokens, &name_holds_all) +
                          hit_addends(!extensions.empty(), true);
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
  auto read = read_newest_file_rows(conn, rows_to_read);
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
