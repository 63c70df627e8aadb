#include "lib/index/folder_search.h"

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/index/candidate_ids.h"
#include "lib/index/file_search.h"
#include "lib/index/file_search_reference.h"
#include "lib/index/query_vocabulary.h"
#include "lib/index/recency_walk.h"
#include "lib/index/row_order.h"
#include "lib/platform/unicode.h"

namespace quillo::index {
namespace {

constexpr int64_t kDefaultFolderLimit = 30;
constexpr int64_t kMaxFolderLimit = 200;

// The components of a POSIX path: the root "/" when the path is absolute, then every name.
// Doubled and trailing separators make no empty names, so two spellings of one folder compare
// equal component by component.
void components_into(std::string_view path, std::vector<std::string_view>& out) {
  out.clear();
  size_t pos = 0;
  if (!path.empty() && path.front() == '/') {
    out.push_back(path.substr(0, 1));
    pos = 1;
  }
  while (pos < path.size()) {
    if (path[pos] == '/') {
      ++pos;
      continue;
    }
    const size_t end = std::min(path.find('/', pos), path.size());
    out.push_back(path.substr(pos, end - pos));
    pos = end;
  }
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  components_into(path, out);
  return out;
}

bool starts_with_components(const std::vector<std::string_view>& path,
                            const std::vector<std::string_view>& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The folder of the filter's components as the index stores paths, one separator between
// names, to narrow the files read to those below it; none for no filter or the root alone.
// Stored paths are written in that form, so the files below it are all those whose folders
// the filter keeps.
std::optional<std::string> stored_form(const std::vector<std::string_view>& parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 && !(i == 1 && parts[0] == "/")) text += '/';
    text += parts[i];
  }
  if (text.empty() || text == "/") return std::nullopt;
  return text;
}

bool name_holds_all(std::string_view lower_name, const std::vector<std::string>& tokens) {
  return std::all_of(tokens.begin(), tokens.end(), [&](const std::string& t) {
    return lower_name.find(t) != std::string_view::npos;
  });
}

struct SortKey {
  bool exact = false;
  bool prefix = false;
  size_t depth = 0;
  int64_t latest = 0;
};

// The totals of the candidate files directly inside one folder, for one source root, and the
// candidate among them that comes first in row order.
struct ParentTally {
  std::string parent;
  std::string source_root;
  int64_t file_count = 0;
  int64_t size_bytes = 0;
  std::optional<int64_t> latest;
  size_t first = 0;  // into the candidates; meaningful once file_count > 0
};

// One candidate file as far as folder search needs it: its place in row order (the recency
// key, the times, the name and the id) and what it adds to the folder that holds it.
struct Candidate {
  int64_t key = 0;
  std::optional<int64_t> modified_at;
  std::optional<int64_t> created_at;
  int64_t id = 0;
  size_t name_at = 0;  // in CandidateFiles::names_
  size_t name_size = 0;
  size_t parent = 0;  // into the tallies, or kNoParent
  int64_t size_bytes = 0;
};

constexpr size_t kNoParent = static_cast<size_t>(-1);

// The candidate files, kept as compact entries while they are read: each file's folder text is
// kept once per folder and its name in one shared buffer, so no row is copied whole. Files of
// one folder mostly come one after another, so a file is first tested against the folder of the
// file before it.
class CandidateFiles {
 public:
  void add(int64_t id, std::string_view path, std::string_view source_root, int64_t size_bytes,
           std::optional<int64_t> modified_at, std::optional<int64_t> created_at,
           int64_t indexed_at, std::string_view name) {
    Candidate c;
    c.key = modified_at ? *modified_at : created_at ? *created_at : indexed_at;
    c.modified_at = modified_at;
    c.created_at = created_at;
    c.id = id;
    c.name_at = names_.size();
    c.name_size = name.size();
    names_.append(name);
    c.parent = parent_of(path, source_root);
    c.size_bytes = size_bytes;
    candidates_.push_back(c);
  }

  size_t size() const { return candidates_.size(); }

  // Keeps only the `count` candidates that come first in row order.
  void keep_first(size_t count) {
    if (candidates_.size() <= count) return;
    std::nth_element(candidates_.begin(), candidates_.begin() + static_cast<ptrdiff_t>(count),
                     candidates_.end(),
                     [this](const Candidate& a, const Candidate& b) { return before(a, b); });
    candidates_.resize(count);
  }

  // The folders' totals over the candidates kept, ordered by the candidate of each that comes
  // first in row order, so that a folder is first reached by the earliest of its files.
  std::vector<const ParentTally*> tallies() {
    for (size_t i = 0; i < candidates_.size(); ++i) {
      const Candidate& c = candidates_[i];
      if (c.parent == kNoParent) continue;
      ParentTally& t = tallies_[c.parent];
      const std::optional<int64_t> date = c.modified_at ? c.modified_at : c.created_at;
      if (t.file_count == 0 || before(c, candidates_[t.first])) t.first = i;
      t.file_count += 1;
      t.size_bytes += c.size_bytes;
      if (date && (!t.latest || *t.latest < *date)) t.latest = date;
    }
    std::vector<const ParentTally*> out;
    for (const ParentTally& t : tallies_) {
      if (t.file_count > 0) out.push_back(&t);
    }
    std::sort(out.begin(), out.end(), [this](const ParentTally* a, const ParentTally* b) {
      return before(candidates_[a->first], candidates_[b->first]);
    });
    return out;
  }

 private:
  bool before(const Candidate& a, const Candidate& b) const {
    if (int c = search_internal::compare_recency(a.key, a.modified_at, a.created_at, b.key,
                                                 b.modified_at, b.created_at);
        c != 0) {
      return c < 0;
    }
    return search_internal::name_id_before(std::string_view(names_).substr(a.name_at, a.name_size),
                                           a.id,
                                           std::string_view(names_).substr(b.name_at, b.name_size),
                                           b.id);
  }

  size_t parent_of(std::string_view path, std::string_view source_root) {
    std::string_view parent = path;
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    const size_t slash = parent.rfind('/');
    // A file without a parent folder reaches no folder: "/name" reaches only the root
    // separator, which is no folder's name.
    if (slash == std::string_view::npos || slash == 0) return kNoParent;
    parent = parent.substr(0, slash);
    if (last_ != kNoParent && tallies_[last_].parent == parent &&
        tallies_[last_].source_root == source_root) {
      return last_;
    }
    key_.assign(parent);
    key_ += '\0';  // no path holds it
    key_ += source_root;
    auto [slot, fresh] = index_.try_emplace(key_, tallies_.size());
    if (fresh) {
      ParentTally t;
      t.parent = std::string(parent);
      t.source_root = std::string(source_root);
      tallies_.push_back(std::move(t));
    }
    last_ = slot->second;
    return last_;
  }

  std::vector<Candidate> candidates_;
  std::string names_;
  std::deque<ParentTally> tallies_;  // stays in place as it grows, for the tallies handed out
  std::unordered_map<std::string, size_t> index_;
  std::string key_;
  size_t last_ = kNoParent;
};

// Reads what folder search needs of each row of `ids` (an id without a row is skipped) into the
// candidates.
constexpr std::string_view kCandidatesByIdsSql =
    "SELECT f.id, f.path, f.source_root, f.size_bytes, f.modified_at, f.created_at,"
    " f.indexed_at, f.name FROM json_each(?1) AS j CROSS JOIN files AS f ON f.id = j.value";

Status read_candidates(Connection& conn, const std::vector<int64_t>& ids,
                       CandidateFiles& candidates) {
  auto stmt = conn.prepare_cached(kCandidatesByIdsSql);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, search_internal::id_list_json(ids.data(), ids.size())); !s.ok()) {
    return s;
  }
  const Statement& row = *stmt;
  return stmt->for_each_row([&] {
    candidates.add(row.column_int64(0), row.column_text_view(1), row.column_text_view(2),
                   row.column_int64(3), row.column_optional_int64(4), row.column_optional_int64(5),
                   row.column_int64(6), row.column_text_view(7));
  });
}

// What choosing the newest matches costs in each of the two ways, in nanoseconds, as measured
// on the benchmark's index. Reading every match by id: each row, plus each jump to a row that
// does not follow the one before (matches in one folder mostly lie side by side). Walking the
// recency index: each entry stepped over, plus each chosen row read afterwards (those lie
// scattered over the table).
constexpr double kReadByIdCost = 430;
constexpr double kJumpCost = 1060;
constexpr double kWalkEntryCost = 116;
constexpr double kChosenReadCost = 1370;

// Whether reading every one of the full-text matches (ascending ids) and choosing the newest in
// memory costs less than walking the recency index until the newest kRowLimit of them are
// found. The walk passes over about rows / matches entries for each match it keeps, when the
// matches are spread evenly over time; reading them all costs what the matches are. So the
// cheaper of the two never grows faster than the matches.
Result<bool> read_every_match(Connection& conn, const std::vector<int64_t>& ids) {
  using search_internal::kRowLimit;
  if (ids.size() <= kRowLimit) return true;
  auto rows = query_int(conn, "SELECT COALESCE(max(id), 0) FROM files");
  if (!rows.ok()) return rows.error();
  size_t jumps = 0;
  for (size_t i = 1; i < ids.size(); ++i) jumps += ids[i] != ids[i - 1] + 1 ? 1 : 0;
  const double n = static_cast<double>(*rows);
  const double m = static_cast<double>(ids.size());
  const double keep = static_cast<double>(kRowLimit);
  const double read_all = m * kReadByIdCost + static_cast<double>(jumps) * kJumpCost;
  const double walk = keep * (n / m) * kWalkEntryCost + keep * kChosenReadCost;
  return read_all <= walk;
}

// The candidate files of the tokens: the rows of query_matching_files with no extension and no
// window, except that a folder (a text without trailing separators) narrows them before the
// newest 20000 are taken. The choice and the read after it see one state of the index.
Status read_candidate_files(Connection& conn, const std::vector<std::string>& tokens,
                            const std::optional<std::string>& folder,
                            CandidateFiles& candidates) {
  using namespace search_internal;
  std::optional<Transaction> snapshot;
  if (!conn.in_transaction()) {
    auto tx = Transaction::begin(conn);
    if (!tx.ok()) return tx.error();
    snapshot.emplace(std::move(*tx));
  }
  auto narrowed = narrowed_ids(conn, match_expression(tokens), folder);
  if (!narrowed.ok()) return narrowed.error();
  if (*narrowed) {
    auto direct = read_every_match(conn, **narrowed);
    if (!direct.ok()) return direct.error();
    if (*direct) {
      if (auto s = read_candidates(conn, **narrowed, candidates); !s.ok()) return s;
      candidates.keep_first(kRowLimit);
      return {};
    }
  }
  std::optional<IdSet> members;
  if (*narrowed) members.emplace(**narrowed);
  bool indexed = true;
  auto keys =
      walk_newest(conn, members ? &*members : nullptr, ExtensionSet({}), DateWindow{}, indexed);
  if (!keys.ok()) return keys.error();
  if (!indexed) {
    auto records =
        detail::query_matching_files_by_statement(conn, tokens, {}, DateWindow{}, folder);
    if (!records.ok()) return records.error();
    for (const FileRecord& r : *records) {
      candidates.add(r.id, r.path, r.source_root, r.size_bytes, r.modified_at, r.created_at,
                     r.indexed_at, r.name);
    }
    return {};
  }
  std::vector<int64_t> chosen;
  chosen.reserve(keys->size());
  for (const search_internal::RowKey& k : *keys) chosen.push_back(k.id);
  // Ascending ids read neighbouring rows one after another.
  std::sort(chosen.begin(), chosen.end());
  return read_candidates(conn, chosen, candidates);
}

}  // namespace

Result<std::vector<FolderRecord>> run_folder_search(Connection& conn, const SearchRequest& request,
                                                    const platform::Clock& clock) {
  std::vector<std::string> tokens;
  if (request.keywords) tokens = query_tokens(*request.keywords);
  if (request.description) {
    for (std::string& t : query_tokens(*request.description)) tokens.push_back(std::move(t));
  }
  if (tokens.empty()) return std::vector<FolderRecord>{};

  int64_t limit = kDefaultFolderLimit;
  if (request.limit) limit = std::clamp<int64_t>(*request.limit, 1, kMaxFolderLimit);
  const std::optional<std::string> folder_filter = trim_trailing_separators(request.folder_path);
  const DateWindow window = resolve_date_window_at(request.rough_time, request.date_from,
                                                   request.date_to, clock.now_unix());

  const std::vector<std::string_view> filter_parts =
      folder_filter ? components(*folder_filter) : std::vector<std::string_view>{};
  CandidateFiles candidates;
  if (auto s = read_candidate_files(conn, tokens, stored_form(filter_parts), candidates); !s.ok()) {
    return s.error();
  }

  // Folder path text -> index into `folders`, or -1 for a folder whose name does not match.
  // The keys view the tallies' text, which stays in place for the whole call.
  std::unordered_map<std::string_view, int64_t> seen;
  std::vector<FolderRecord> folders;
  std::string_view root_text;
  std::vector<std::string_view> root;
  std::vector<std::string_view> parts;
  for (const ParentTally* each : candidates.tallies()) {
    const ParentTally& tally = *each;
    const std::string_view parent = tally.parent;
    const std::string_view source_root = tally.source_root;
    components_into(parent, parts);
    if (source_root != root_text || root.empty()) {
      root_text = source_root;
      root = components(root_text);
    }
    // The first folder tested is the files' own; every ancestor down to the root shares its
    // leading components, so one test decides whether the walk starts at all.
    if (parts.size() < root.size() || !std::equal(root.begin(), root.end(), parts.begin())) {
      continue;
    }
    const size_t stop = std::max<size_t>(root.size(), 1);
    for (size_t depth = parts.size(); depth >= stop; --depth) {
      const std::string_view last = parts[depth - 1];
      const size_t end = static_cast<size_t>(last.data() - parent.data()) + last.size();
      const std::string_view dir(parent.data(), end);
      auto [slot, fresh] = seen.try_emplace(dir, -1);
      if (fresh) {
        const bool is_root_separator = depth == 1 && last == "/";
        if (!is_root_separator && name_holds_all(lower_for_search(last), tokens)) {
          slot->second = static_cast<int64_t>(folders.size());
          FolderRecord record;
          record.path = std::string(dir);
          record.name = std::string(last);
          record.source_root = std::string(source_root);
          folders.push_back(std::move(record));
        }
      }
      if (slot->second >= 0) {
        FolderRecord& f = folders[static_cast<size_t>(slot->second)];
        f.file_count += tally.file_count;
        f.size_bytes += tally.size_bytes;
        if (tally.latest && (!f.latest_modified || *f.latest_modified < *tally.latest)) {
          f.latest_modified = tally.latest;
        }
      }
      if (depth == root.size()) break;  // the scan root itself: the walk goes no higher
    }
  }

  std::erase_if(folders, [&](const FolderRecord& f) {
    if (folder_filter && !starts_with_components(components(f.path), filter_parts)) return true;
    return !in_date_window(f.latest_modified, window);
  });

  std::string joined;
  for (const std::string& t : tokens) {
    if (!joined.empty()) joined += ' ';
    joined += t;
  }
  std::vector<std::pair<SortKey, FolderRecord>> keyed;
  keyed.reserve(folders.size());
  for (FolderRecord& f : folders) {
    const std::string lower = lower_for_search(f.name);
    SortKey key;
    key.exact = lower == joined;
    key.prefix = lower.starts_with(joined);
    key.depth = components(f.path).size();
    key.latest = f.latest_modified.value_or(0);
    keyed.emplace_back(key, std::move(f));
  }
  // The path settles folders equal in every other key, so the order is the same on every run.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const SortKey& ka = a.first;
    const SortKey& kb = b.first;
    if (ka.exact != kb.exact) return ka.exact;
    if (ka.prefix != kb.prefix) return ka.prefix;
    if (ka.depth != kb.depth) return ka.depth < kb.depth;
    if (ka.latest != kb.latest) return ka.latest > kb.latest;
    return a.second.path < b.second.path;
  });
  if (keyed.size() > static_cast<size_t>(limit)) keyed.resize(static_cast<size_t>(limit));

  std::vector<FolderRecord> out;
  out.reserve(keyed.size());
  for (auto& [key, f] : keyed) out.push_back(std::move(f));
  return out;
}

}  // namespace quillo::index
