#include "lib/index/file_search.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "lib/index/candidate_ids.h"
#include "lib/index/newest_rows_search.h"
#include "lib/index/search_brief.h"
#include "lib/index/search_candidates.h"
#include "lib/index/search_scoring.h"

namespace quillo::index {
namespace {

using namespace search_internal;

// Every row is at hand: the tests of retain_search_matches and the score of score_result,
// lower-casing each row once, then the first hits of the stable order.
std::vector<FileRecord> rank_rows(std::vector<FileRecord>& rows, const SearchBrief& brief,
                                  const ExtensionSet& extension_set) {
  std::vector<Ranked> ranked;
  for (size_t i = 0; i < rows.size(); ++i) {
    const FileRecord& r = rows[i];
    if (!extension_set.matches(r.extension) || !in_folder(r, brief.folder) ||
        !in_date_window(record_date(r), brief.window)) {
      continue;
    }
    const std::string lower_name = lower_for_search(r.name);
    const std::string lower_path = lower_for_search(r.path);
    if (!contains_all_terms_lowered(lower_name, lower_path, brief.tokens)) continue;
    const int64_t score = score_lowered(r, lower_name, lower_path, brief.tokens,
                                        !extension_set.empty(), brief.window);
    ranked.push_back(Ranked{score, r.modified_at.value_or(0), i, true});
  }
  const size_t keep = std::min(ranked.size(), brief.limit);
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
std::vector<Ranked> rank_keys(const std::vector<RowKey>& keys, const SearchBrief& brief) {
  std::vector<Ranked> ranked;
  ranked.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const RowKey& k = keys[i];
    const std::string lower_name = lower_for_search(k.name);
    bool name_holds_all = true;
    // Every row here passed the statement's extension and window tests, so the hit addends
    // are the same for all of them; the extension list holds only the row's own extension.
    const int64_t score = token_score(lower_name, nullptr, brief.tokens, &name_holds_all) +
                          hit_addends(!brief.extensions.empty(), true);
    ranked.push_back(Ranked{score, k.modified_at.value_or(0), i, name_holds_all && !brief.folder});
  }
  std::sort(ranked.begin(), ranked.end(), ranked_before);
  return ranked;
}

// Moves to `out` the rows of `batch` that the ranked entries [from, to) name, in that order,
// until `out` holds the brief's limit; an entry not yet known to be a hit is tested first.
void take_hits(const std::vector<RowKey>& keys, const std::vector<Ranked>& ranked, size_t from,
               size_t to, std::vector<FileRecord>& batch, const SearchBrief& brief,
               std::vector<FileRecord>& out) {
  std::unordered_map<int64_t, size_t> by_id;
  for (size_t i = 0; i < batch.size(); ++i) by_id.emplace(batch[i].id, i);
  for (size_t i = from; i < to && out.size() < brief.limit; ++i) {
    auto found = by_id.find(keys[ranked[i].position].id);
    if (found == by_id.end()) continue;  // the row went between the walk and the read
    FileRecord& r = batch[found->second];
    if (!ranked[i].certain) {
      if (!in_folder(r, brief.folder)) continue;
      const std::string lower_name = lower_for_search(r.name);
      const std::string lower_path = lower_for_search(r.path);
      if (!contains_all_terms_lowered(lower_name, lower_path, brief.tokens)) continue;
    }
    out.push_back(std::move(r));
  }
}

// The hits among the index entries `keys`, read in batches in the order of rank_keys.
Result<std::vector<FileRecord>> read_ranked_keys(Connection& conn, const std::vector<RowKey>& keys,
                                                 const SearchBrief& brief) {
  const std::vector<Ranked> ranked = rank_keys(keys, brief);
  std::vector<FileRecord> out;
  std::vector<int64_t> batch_ids;
  std::vector<FileRecord> batch;
  size_t next = 0;
  while (out.size() < brief.limit && next < ranked.size()) {
    // Read a few more rows than are still wanted, since some may fail their tests.
    const size_t want = brief.limit - out.size();
    const size_t take = std::min({ranked.size() - next, want * 2 + 16, kFetchBatch});
    batch_ids.clear();
    for (size_t i = next; i < next + take; ++i) batch_ids.push_back(keys[ranked[i].position].id);
    batch.clear();
    if (auto s = fetch_rows(conn, batch_ids.data(), batch_ids.size(), batch); !s.ok()) {
      return s.error();
    }
    take_hits(keys, ranked, next, next + take, batch, brief, out);
    next += take;
  }
  return out;
}

}  // namespace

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

int64_t score_result(const FileRecord& record, const std::vector<std::string>& tokens,
                     const std::vector<std::string>& extensions, const DateWindow& window) {
  const std::string lower_name = lower_for_search(record.name);
  const std::string lower_path = lower_for_search(record.path);
  const bool extension_hit = !extensions.empty() && extension_matches(record.extension, extensions);
  return score_lowered(record, lower_name, lower_path, tokens, extension_hit, window);
}

Result<std::vector<FileRecord>> run_file_search(Connection& conn, const SearchRequest& request,
                                                const platform::Clock& clock) {
  const SearchBrief brief = search_brief(request, clock.now_unix());
  const ExtensionSet extension_set(brief.extensions);

  std::optional<Transaction> snapshot;
  if (auto s = open_snapshot(conn, snapshot); !s.ok()) return s.error();
  auto settled = search_newest_rows(conn, brief.tokens, extension_set, brief.folder, brief.window,
                                    brief.limit);
  if (!settled.ok()) return settled.error();
  if (*settled) return std::move(**settled);
  auto candidates = find_candidates(conn, brief.tokens, extension_set, brief.window, brief.folder);
  if (!candidates.ok()) return candidates.error();
  if (candidates->direct) return rank_rows(candidates->rows, brief, extension_set);
  return read_ranked_keys(conn, candidates->keys, brief);
}

}  // namespace quillo::index
