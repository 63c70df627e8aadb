/*
 * Picks the newest matching rows by one of three routes. Tokens and folder are first narrowed to a
 * set of ids; a small set is fetched, filtered and sorted in memory. A large or absent set goes to
 * the index walk, which yields keys, or to a single statement if the walk reports its indexes
 * lacking.
 */
#include "lib/index/search_candidates.h"

#include <algorithm>
#include <utility>

#include "lib/index/file_search_reference.h"
#include "lib/index/recency_walk.h"

namespace quillo::index::search_internal {
namespace {

// Up to this many full-text matches, reading every match and sorting it in memory is cheaper
// than walking the recency index; beyond it the walk stops after the newest 20000 matches.
constexpr size_t kDirectReadLimit = 25'000;

}  // namespace

Result<Candidates> find_candidates(Connection& conn, const std::vector<std::string>& tokens,
                                   const ExtensionSet& exts, const DateWindow& window,
                                   const std::optional<std::string>& folder) {
  Candidates out;
  auto narrowed = narrowed_ids(conn, tokens, folder);
  if (!narrowed.ok()) return narrowed.error();
  std::vector<int64_t> ids = narrowed->value_or(std::vector<int64_t>{});
  // No id set means nothing narrowed the search; an empty set means nothing matched, and stays on
  // the direct route.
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
  // Must precede the cut to kRowLimit, or newer rows that fail these filters would push out older
  // ones that pass.
  std::erase_if(out.rows, [&](const FileRecord& r) {
    return !exts.admits(r.extension) || !window_admits(r.modified_at, r.created_at, window);
  });
  // Sorting small key and position pairs leaves the records in place until the cut; each survivor
  // is then moved once.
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

Status open_snapshot(Connection& conn, std::optional<Transaction>& snapshot) {
  // SQLite refuses a BEGIN inside a transaction. `snapshot` stays empty here, so the caller's own
  // transaction is not ended by it.
  if (conn.in_transaction()) return {};
  auto tx = Transaction::begin(conn);
  if (!tx.ok()) return tx.error();
  snapshot.emplace(std::move(*tx));
  return {};
}

}  // namespace quillo::index::search_internal
