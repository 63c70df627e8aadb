#include "lib/index/folder_search.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/index/file_search.h"
#include "lib/index/query_vocabulary.h"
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
  auto candidates = query_matching_file_briefs(conn, tokens, stored_form(filter_parts));
  if (!candidates.ok()) return candidates.error();

  // Folder path text -> index into `folders`, or -1 for a folder whose name does not match.
  // The keys view the candidates' text, which stays in place for the whole call.
  std::unordered_map<std::string_view, int64_t> seen;
  seen.reserve(candidates->files.size() * 2);
  std::vector<FolderRecord> folders;
  std::string_view root_text;
  std::vector<std::string_view> root;
  std::vector<std::string_view> parts;
  // Files of one folder mostly come one after another and share every matching ancestor, so
  // the chain of matching folders is worked out once per folder text and source root.
  std::string_view chain_parent;
  std::string_view chain_root;
  bool have_chain = false;
  std::vector<size_t> chain;  // indexes into `folders`
  for (const FileBrief& file : candidates->files) {
    const std::string_view path = candidates->path(file);
    const std::string_view source_root = candidates->source_root(file);
    std::string_view parent = path;
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    const size_t slash = parent.rfind('/');
    parent = parent.substr(0, slash == std::string_view::npos ? 0 : slash);
    if (!have_chain || parent != chain_parent || source_root != chain_root) {
      have_chain = true;
      chain_parent = parent;
      chain_root = source_root;
      chain.clear();
      components_into(path, parts);
      if (parts.size() < 2) continue;  // no parent folder
      if (source_root != root_text || root.empty()) {
        root_text = source_root;
        root = components(root_text);
      }
      // The first folder tested is the file's own; every ancestor down to the root shares its
      // leading components, so one test decides whether the walk starts at all.
      if (parts.size() - 1 < root.size() || !std::equal(root.begin(), root.end(), parts.begin())) {
        continue;
      }
      const size_t stop = std::max<size_t>(root.size(), 1);
      for (size_t depth = parts.size() - 1; depth >= stop; --depth) {
        const std::string_view last = parts[depth - 1];
        const size_t end = static_cast<size_t>(last.data() - path.data()) + last.size();
        const std::string_view dir(path.data(), end);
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
        if (slot->second >= 0) chain.push_back(static_cast<size_t>(slot->second));
        if (depth == root.size()) break;  // the scan root itself: the walk goes no higher
      }
    }
    const std::optional<int64_t> date = file.modified_at ? file.modified_at : file.created_at;
    for (size_t at : chain) {
      FolderRecord& f = folders[at];
      f.file_count += 1;
      f.size_bytes += file.size_bytes;
      if (date && (!f.latest_modified || *f.latest_modified < *date)) f.latest_modified = date;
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
