#include "lib/cleanup/rules.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "lib/cleanup/file_moves.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/unicode.h"

namespace quillo::cleanup {
namespace {

constexpr size_t kKeyWords = 5;
constexpr size_t kMinKeyBytes = 4;
constexpr size_t kGroupFiles = 6;
constexpr size_t kStaleFiles = 8;
constexpr size_t kLargeFiles = 6;

// The text before the last "." of a name; the whole name when there is no dot, when the only
// dot leads (".profile") or for "..".
std::string_view name_stem(std::string_view name) {
  if (name == "..") return name;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string upper_first(std::string_view word) {
  const std::u32string cps = platform::decode_utf8(word);
  if (cps.empty()) return std::string(word);
  icu::UnicodeString first(static_cast<UChar32>(cps[0]));
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  std::string first_bytes;
  platform::append_utf8(first_bytes, cps[0]);
  out.append(word.substr(std::min(first_bytes.size(), word.size())));
  return out;
}

int64_t modified_or_zero(const index::FileRecord& f) { return f.modified_at.value_or(0); }

// Orders `items` by `before`, equal ones keeping their order, and keeps the first `most`.
template <class T, class Before>
void keep_first(std::vector<T>& items, size_t most, Before before) {
  std::stable_sort(items.begin(), items.end(), before);
  if (items.size() > most) items.resize(most);
}

}  // namespace

int64_t suggestion_count(std::optional<int64_t> limit) {
  if (!limit) return kDefaultSuggestionLimit;
  return std::clamp<int64_t>(*limit, 1, kMaxSuggestionLimit);
}

namespace {

// False for the empty word, the version words ("v", "new", "old", "rev", "copy", "final",
// "latest", "version", "revision") and words of ASCII digits only.
bool is_significant_word(std::string_view word) {
  if (word.empty()) return false;
  static constexpr std::string_view kVersionWords[] = {
      "v", "new", "old", "rev", "copy", "final", "latest", "version", "revision"};
  for (std::string_view w : kVersionWords) {
    if (word == w) return false;
  }
  return !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The significant words of `stem` (already lower-cased), in order, at most `max_words`.
std::vector<std::string> name_stem_words(std::string_view stem, size_t max_words) {
  std::vector<std::string> words;
  std::string current;
  auto finish = [&] {
    if (words.size() < max_words && is_significant_word(current)) words.push_back(current);
    current.clear();
  };
  for (char32_t cp : platform::decode_utf8(stem)) {
    if (words.size() >= max_words) break;
    if (platform::is_alphanumeric(cp)) {
      platform::append_utf8(current, cp);
    } else {
      finish();
    }
  }
  finish();
  return words;
}

}  // namespace

std::string revision_key(std::string_view name) {
  const std::string lower = platform::to_lower(name_stem(name));
  std::string key;
  for (const std::string& word : name_stem_words(lower, kKeyWords)) {
    if (!key.empty()) key += ' ';
    key += word;
  }
  return key;
}

std::string title_case_words(std::string_view key) {
  std::string out;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += upper_first(word);
    word.clear();
  };
  for (char32_t cp : platform::decode_utf8(key)) {
    if (platform::is_white_space(cp)) {
      flush();
    } else {
      platform::append_utf8(word, cp);
    }
  }
  flush();
  return out;
}

std::optional<std::string> common_parent_folder(const std::vector<index::FileRecord>& files) {
  if (files.empty()) return std::nullopt;
  std::optional<std::string> first = parent_folder(files.front().path);
  if (!first) return std::nullopt;
  for (const index::FileRecord& f : files) {
    if (parent_folder(f.path) != first) return std::nullopt;
  }
  return first;
}

namespace {

// The "Similar files" suggestion of one group (candidate order), or nothing below two files:
// at most the six newest by modified_at (absent counts as 0).
std::optional<CleanupSuggestion> revision_group_suggestion(
    const std::string& key, const std::vector<index::FileRecord>& files) {
  if (files.size() < 2) return std::nullopt;
  std::vector<index::FileRecord> kept = files;
  keep_first(kept, kGroupFiles, [](const auto& a, const auto& b) {
    return modified_or_zero(a) > modified_or_zero(b);
  });
  CleanupSuggestion s;
  s.id = "revision-" + key;
  s.kind = "Similar files";
  s.action = "move";
  s.title = "Review related files for \"" + title_case_words(key) + "\"";
  s.reason = "These names look like revisions, copies, or alternate versions of the same file.";
  s.suggested_name = kept.front().name;
  s.suggested_folder = common_parent_folder(kept);
  s.files = std::move(kept);
  return s;
}

}  // namespace

std::vector<index::FileRecord> stale_file_candidates(
    const std::vector<index::FileRecord>& candidates, int64_t cutoff) {
  std::vector<index::FileRecord> out;
  for (const index::FileRecord& f : candidates) {
    const int64_t changed = f.modified_at ? *f.modified_at : f.created_at.value_or(0);
    if (changed < cutoff) out.push_back(index::clone_file_record(f));
  }
  return out;
}

namespace {

// Copies of the candidates of kLargeFileBytes or more.
std::vector<index::FileRecord> large_file_candidates(
    const std::vector<index::FileRecord>& candidates) {
  std::vector<index::FileRecord> out;
  for (const index::FileRecord& f : candidates) {
    if (f.size_bytes >= kLargeFileBytes) out.push_back(index::clone_file_record(f));
  }
  return out;
}

}  // namespace

bool holds_git_marker(const std::string& folder) {
  const std::string marker = join_path(folder, ".git");
  return platform::read_file_meta(marker, platform::LinkMode::kNoFollow).ok();
}

std::vector<index::FileRecord> outside_working_trees(
    const std::vector<index::FileRecord>& candidates, const MarkerProbe& probe) {
  // (root, folder) -> whether the folder lies in a working tree below the root. Thousands of
  // candidates share a few hundred folders, so the walk up stops at the first folder already
  // answered. The walk ends at the file's scan root: a home folder kept under version control
  // for its settings would otherwise hide every file the user chose to have searched.
  std::unordered_map<std::string, bool> in_tree;
  auto lies_in_tree = [&](const index::FileRecord& f) {
    std::vector<std::string> walked;
    bool inside = false;
    for (std::optional<std::string> folder = parent_folder(f.path); folder;
         folder = parent_folder(*folder)) {
      if (!f.source_root.empty() && !path_is_under(*folder, f.source_root)) break;
      std::string key = f.source_root + '\0' + *folder;
      if (auto known = in_tree.find(key); known != in_tree.end()) {
        inside = known->second;
        break;
      }
      walked.push_back(std::move(key));
      if (probe(*folder)) {
        inside = true;
        break;
      }
    }
    for (std::string& key : walked) in_tree.emplace(std::move(key), inside);
    return inside;
  };
  std::vector<index::FileRecord> out;
  for (const index::FileRecord& f : candidates) {
    if (!lies_in_tree(f)) out.push_back(index::clone_file_record(f));
  }
  return out;
}

std::vector<CleanupSuggestion> rule_based_suggestions(
    const std::vector<index::FileRecord>& candidates, int64_t count, int64_t now) {
  const size_t limit = static_cast<size_t>(std::clamp<int64_t>(count, 1, kMaxSuggestionLimit));

  // std::map orders keys by their bytes, which is the order equal-sized groups keep.
  std::map<std::string, std::vector<index::FileRecord>> groups;
  for (const index::FileRecord& f : candidates) {
    std::string key = revision_key(f.name);
    if (key.size() < kMinKeyBytes) continue;
    groups[std::move(key)].push_back(index::clone_file_record(f));
  }
  std::vector<CleanupSuggestion> similar;
  for (const auto& [key, files] : groups) {
    if (auto s = revision_group_suggestion(key, files)) similar.push_back(std::move(*s));
  }
  keep_first(similar, limit,
             [](const auto& a, const auto& b) { return a.files.size() > b.files.size(); });

  std::vector<CleanupSuggestion> out = std::move(similar);

  std::vector<index::FileRecord> stale = stale_file_candidates(candidates, now - kStaleAgeSeconds);
  keep_first(stale, kStaleFiles, [](const auto& a, const auto& b) {
    return modified_or_zero(a) < modified_or_zero(b);
  });
  if (!stale.empty()) {
    CleanupSuggestion s;
    s.id = "stale-files";
    s.kind = "Stale files";
    s.action = "stash";
    s.title = "Review older files";
    s.reason =
        "These files have not been modified in about 6 months or more. They may be candidates "
        "for archive review.";
    s.suggested_folder = parent_folder(stale.front().path);
    s.warning =
        "Quillo will move these files to a recoverable stash folder, not permanently delete "
        "them.";
    s.files = std::move(stale);
    out.push_back(std::move(s));
  }

  std::vector<index::FileRecord> large = large_file_candidates(candidates);
  keep_first(large, kLargeFiles,
             [](const auto& a, const auto& b) { return a.size_bytes > b.size_bytes; });
  if (!large.empty()) {
    CleanupSuggestion s;
    s.id = "large-files";
    s.kind = "Large files";
    s.action = "move";
    s.title = "Review large files";
    s.reason =
        "Large files can be useful to archive or move intentionally once you confirm they are "
        "no longer active.";
    s.suggested_folder = common_parent_folder(large);
    s.files = std::move(large);
    out.push_back(std::move(s));
  }

  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace quillo::cleanup
