#include "lib/index/folder_search.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/index/candidate_ids.h"
#include "lib/index/file_search.h"
#include "lib/index/file_search_reference.h"
#include "lib/index/query_vocabulary.h"
#include "lib/index/recency_walk.h"
#include "lib/index/row_order.h"
#include "lib/platform/path_parts.h"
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

// One candidate file as the statement reads it; the texts view the statement's row.
struct FileView {
  int64_t id = 0;
  std::string_view path;
  std::string_view source_root;
  int64_t size_bytes = 0;
  std::optional<int64_t> modified_at;
  std::optional<int64_t> created_at;
  int64_t key = 0;  // the recency key: modified_at, else created_at, else indexed_at
  std::string_view name;
};

// True when `a` comes before `b` in row order.
bool file_before(const FileView& a, const FileView& b) {
  if (int c = search_internal::compare_recency(a.key, a.modified_at, a.created_at, b.key,
                                               b.modified_at, b.created_at);
      c != 0) {
    return c < 0;
  }
  return search_internal::name_id_before(a.name, a.id, b.name, b.id);
}

// The totals of the candidate files directly inside one folder, for one source root, and the
// place in row order of the first of them.
struct ParentTally {
  std::string parent;
  std::string source_root;
  int64_t file_count = 0;
  int64_t size_bytes = 0;
  std::optional<int64_t> latest;
  FileView first;  // its name views first_name
  std::string first_name;
};

// Numbers each pair of a folder and a source root in the order first met, keeping the pair once.
// Files of one folder mostly come one after another, so a pair is first tested against the one
// numbered last.
class FolderNumbers {
 public:
  struct Number {
    uint32_t n = 0;
    bool fresh = false;  // first met now
  };

  Number number(std::string_view parent, std::string_view source_root) {
    if (last_ < pairs_.size() && pairs_[last_].first == parent &&
        pairs_[last_].second == source_root) {
      return {last_, false};
    }
    key_.assign(parent);
    key_ += '\0';  // no path holds it
    key_ += source_root;
    auto [slot, fresh] = index_.try_emplace(key_, static_cast<uint32_t>(pairs_.size()));
    if (fresh) pairs_.emplace_back(std::string(parent), std::string(source_root));
    last_ = slot->second;
    return {last_, fresh};
  }

  const std::string& parent(uint32_t n) const { return pairs_[n].first; }
  const std::string& source_root(uint32_t n) const { return pairs_[n].second; }

  void clear() {
    pairs_.clear();
    index_.clear();
    last_ = UINT32_MAX;
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::unordered_map<std::string, uint32_t> index_;
  std::string key_;
  uint32_t last_ = UINT32_MAX;
};

// Sums the candidate files by the folder that holds them, so that the walk up to the scan root
// is taken once per folder instead of once per file.
class ParentTallies {
 public:
  // Starts again, empty. When `ordered`, each tally keeps the first of its files in row order,
  // which the files must then carry; otherwise the tallies keep the order they first came in.
  void restart(bool ordered) {
    tallies_.clear();
    folders_.clear();
    ordered_ = ordered;
  }

  void add(const FileView& file) {
    const std::optional<std::string_view> parent = summed_parent(file.path);
    if (parent) add_in(*parent, file.source_root, file);
  }

  // The folder a file's tally sums it in: its parent. A file without a parent folder reaches
  // no folder: "/name" reaches only the root separator, which is no folder's name.
  static std::optional<std::string_view> summed_parent(std::string_view path) {
    const std::optional<std::string_view> up = platform::parent_folder(path);
    if (!up || *up == "/") return std::nullopt;
    return up;
  }

  // add() of a file whose parent (summed_parent) and root are given; the file's own path and
  // root are not read.
  void add_in(std::string_view parent, std::string_view source_root, const FileView& file) {
    const FolderNumbers::Number folder = folders_.number(parent, source_root);
    if (folder.fresh) {
      ParentTally t;
      t.parent = std::string(parent);
      t.source_root = std::string(source_root);
      tallies_.push_back(std::move(t));
    }
    ParentTally* tally = &tallies_[folder.n];
    if (ordered_ && (tally->file_count == 0 || file_before(file, tally->first))) {
      tally->first_name.assign(file.name);
      tally->first = file;
      tally->first.path = tally->first.source_root = {};
      tally->first.name = tally->first_name;
    }
    tally->file_count += 1;
    tally->size_bytes += file.size_bytes;
    const std::optional<int64_t> date = file.modified_at ? file.modified_at : file.created_at;
    if (date && (!tally->latest || *tally->latest < *date)) tally->latest = date;
  }

  // The tallies: when ordered, by the first of their files in row order, so that a folder is
  // first reached by the earliest of its files in query order; otherwise as they first came.
  std::vector<const ParentTally*> tallies() const {
    std::vector<const ParentTally*> out;
    out.reserve(tallies_.size());
    for (const ParentTally& t : tallies_) out.push_back(&t);
    if (ordered_) {
      std::sort(out.begin(), out.end(), [](const ParentTally* a, const ParentTally* b) {
        return file_before(a->first, b->first);
      });
    }
    return out;
  }

  // Whether two of the tallies' scan roots are one inside the other (or the same by
  // components): only then can one folder be reached by files of different roots, and its root
  // depend on which of them comes first in query order.
  bool roots_nest() const {
    std::vector<std::vector<std::string_view>> roots;
    std::unordered_set<std::string_view> seen;
    for (const ParentTally& t : tallies_) {
      if (seen.insert(t.source_root).second) roots.push_back(components(t.source_root));
    }
    for (size_t i = 0; i < roots.size(); ++i) {
      for (size_t j = i + 1; j < roots.size(); ++j) {
        if (starts_with_components(roots[i], roots[j]) ||
            starts_with_components(roots[j], roots[i])) {
          return true;
        }
      }
    }
    return false;
  }

 private:
  // By their folder's number. A deque, so that a tally stays in place as more are added: its
  // `first` views its own `first_name`, which a vector's move on growth would leave dangling.
  std::deque<ParentTally> tallies_;
  FolderNumbers folders_;
  bool ordered_ = true;
};

// Reads what folder search needs of each row of `ids` (an id without a row is skipped) and
// hands each to `on_file`, without keeping the rows. Without `ordered`, only what the tallies
// sum is read: the path, the root, the size and the record date (as modified_at).
constexpr std::string_view kFilesByIdsSql =
    "SELECT f.id, f.path, f.source_root, f.size_bytes, f.modified_at, f.created_at,"
    " COALESCE(f.modified_at, f.created_at, f.indexed_at), f.name"
    " FROM json_each(?1) AS j CROSS JOIN files AS f ON f.id = j.value";
constexpr std::string_view kFileTotalsByIdsSql =
    "SELECT f.path, f.source_root, f.size_bytes, COALESCE(f.modified_at, f.created_at)"
    " FROM json_each(?1) AS j CROSS JOIN files AS f ON f.id = j.value";

template <class OnFile>
Status read_files(Connection& conn, const std::vector<int64_t>& ids, bool ordered,
                  OnFile&& on_file) {
  auto stmt = conn.prepare_cached(ordered ? kFilesByIdsSql : kFileTotalsByIdsSql);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, search_internal::id_list_json(ids.data(), ids.size())); !s.ok()) {
    return s;
  }
  const Statement& row = *stmt;
  // The totals leave the id out, so the columns both reads share start one place earlier there.
  const int shared = ordered ? 1 : 0;
  return stmt->for_each_row([&] {
    FileView file;
    file.path = row.column_text_view(shared);
    file.source_root = row.column_text_view(shared + 1);
    file.size_bytes = row.column_int64(shared + 2);
    file.modified_at = row.column_optional_int64(shared + 3);
    if (ordered) {
      file.id = row.column_int64(0);
      file.created_at = row.column_optional_int64(5);
      file.key = row.column_int64(6);
      file.name = row.column_text_view(7);
    }
    on_file(file);
  });
}

// Reads every one of `ids` and sums the kRowLimit that come first in row order. Each file is
// kept meanwhile as what the cut and the tallies need of it, its name in one shared buffer and
// its folder and root once for all the files they hold: a copy of every path, for a cut that
// drops many of them, took more fresh memory than reading the rows took time.
Status tally_newest(Connection& conn, const std::vector<int64_t>& ids, ParentTallies& tallies) {
  constexpr uint32_t kNoFolder = UINT32_MAX;
  struct Entry {
    FileView file;  // no path nor root; the name as an offset into `names`
    size_t name_at = 0;
    uint32_t folder = kNoFolder;  // numbered in `folders`
  };
  std::vector<Entry> entries;
  entries.reserve(ids.size());
  std::string names;
  FolderNumbers folders;
  auto read = read_files(conn, ids, true, [&](const FileView& file) {
    Entry e;
    e.file = file;
    e.file.path = e.file.source_root = {};
    e.name_at = names.size();
    names.append(file.name);
    if (const auto parent = ParentTallies::summed_parent(file.path)) {
      e.folder = folders.number(*parent, file.source_root).n;
    }
    entries.push_back(e);
  });
  if (!read.ok()) return read;
  const std::string_view all(names);
  for (Entry& e : entries) e.file.name = all.substr(e.name_at, e.file.name.size());
  const size_t keep = std::min(entries.size(), search_internal::kRowLimit);
  std::nth_element(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(keep), entries.end(),
                   [](const Entry& a, const Entry& b) { return file_before(a.file, b.file); });
  for (size_t i = 0; i < keep; ++i) {
    const Entry& e = entries[i];
    if (e.folder == kNoFolder) continue;
    tallies.add_in(folders.parent(e.folder), folders.source_root(e.folder), e.file);
  }
  return {};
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

// The candidate files of the tokens, summed by folder: the rows of query_matching_files with
// no extension and no window, except that a folder (a text without trailing separators) narrows
// them before the newest 20000 are taken. The choice and the read after it see one state of the
// index.
Status tally_candidates(Connection& conn, const std::vector<std::string>& tokens,
                        const std::optional<std::string>& folder, ParentTallies& tallies) {
  using namespace search_internal;
  std::optional<Transaction> snapshot;
  if (!conn.in_transaction()) {
    auto tx = Transaction::begin(conn);
    if (!tx.ok()) return tx.error();
    snapshot.emplace(std::move(*tx));
  }
  const auto add = [&](const FileView& file) { tallies.add(file); };
  auto narrowed = narrowed_ids(conn, tokens, folder);
  if (!narrowed.ok()) return narrowed.error();
  if (*narrowed && (*narrowed)->size() <= kRowLimit) {
    // Every match counts, so their order matters only for the root of a folder that files of
    // nested roots reach; it is read only when such roots are met.
    tallies.restart(false);
    if (auto s = read_files(conn, **narrowed, false, add); !s.ok() || !tallies.roots_nest()) {
      return s;
    }
    tallies.restart(true);
    return read_files(conn, **narrowed, true, add);
  }
  if (*narrowed) {
    auto direct = read_every_match(conn, **narrowed);
    if (!direct.ok()) return direct.error();
    if (*direct) return tally_newest(conn, **narrowed, tallies);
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
      const RowKey k = key_of(r);
      add(FileView{r.id, r.path, r.source_root, r.size_bytes, r.modified_at, r.created_at, k.key,
                   r.name});
    }
    return {};
  }
  std::vector<int64_t> chosen;
  chosen.reserve(keys->size());
  for (const RowKey& k : *keys) chosen.push_back(k.id);
  // Ascending ids read neighbouring rows one after another.
  std::sort(chosen.begin(), chosen.end());
  return read_files(conn, chosen, true, add);
}

// The tokens of the request's keywords followed by those of its description.
std::vector<std::string> search_tokens(const SearchRequest& request) {
  std::vector<std::string> tokens;
  if (request.keywords) tokens = query_tokens(*request.keywords);
  if (request.description) {
    for (std::string& t : query_tokens(*request.description)) tokens.push_back(std::move(t));
  }
  return tokens;
}

// The folders on the way from each tally's parent up to its scan root whose names hold every
// token, with the files below them summed.
std::vector<FolderRecord> matching_folders(const ParentTallies& tallies,
                                           const std::vector<std::string>& tokens) {
  // Folder path text -> index into `folders`, or -1 for a folder whose name does not match.
  // The keys view the tallies' text, which stays in place for the whole call.
  std::unordered_map<std::string_view, int64_t> seen;
  std::vector<FolderRecord> folders;
  std::string_view root_text;
  std::vector<std::string_view> root;
  std::vector<std::string_view> parts;
  for (const ParentTally* each : tallies.tallies()) {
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
  return folders;
}

// The folders in the order shown, at most `limit` of them.
std::vector<FolderRecord> ranked(std::vector<FolderRecord> folders,
                                 const std::vector<std::string>& tokens, int64_t limit) {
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

}  // namespace

Result<std::vector<FolderRecord>> run_folder_search(Connection& conn, const SearchRequest& request,
                                                    const platform::Clock& clock) {
  const std::vector<std::string> tokens = search_tokens(request);
  if (tokens.empty()) return std::vector<FolderRecord>{};

  int64_t limit = kDefaultFolderLimit;
  if (request.limit) limit = std::clamp<int64_t>(*request.limit, 1, kMaxFolderLimit);
  const std::optional<std::string> folder_filter = trim_trailing_separators(request.folder_path);
  const DateWindow window = resolve_date_window_at(request.rough_time, request.date_from,
                                                   request.date_to, clock.now_unix());

  const std::vector<std::string_view> filter_parts =
      folder_filter ? components(*folder_filter) : std::vector<std::string_view>{};
  ParentTallies tallies;
  if (auto s = tally_candidates(conn, tokens, stored_form(filter_parts), tallies); !s.ok()) {
    return s.error();
  }

  std::vector<FolderRecord> folders = matching_folders(tallies, tokens);

  std::erase_if(folders, [&](const FolderRecord& f) {
    if (folder_filter && !platform::path_is_within(f.path, *folder_filter)) return true;
    return !in_date_window(f.latest_modified, window);
  });

  return ranked(std::move(folders), tokens, limit);
}

}  // namespace quillo::index
