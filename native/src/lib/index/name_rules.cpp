/*
 * Decides by text alone whether a name or path belongs in the index. Names are lower-cased and
 * compared with fixed lists, so letter case never matters. The walk verdict combines these name
 * tests with checks on encoding and length, and its order decides which reason is reported when
 * several apply. The walk filter is that verdict reduced to yes or no, so the two cannot disagree.
 */
#include "lib/index/name_rules.h"

#include <limits.h>

#include <array>
#include <string>

#include "lib/platform/path_parts.h"
#include "lib/platform/unicode.h"

namespace quillo::index {
namespace {

// Compared with the whole lower-cased name, so entries must be lower case: "Target" is excluded,
// "targets" is not.
constexpr std::array<std::string_view, 12> kExcludedNames = {".git",
                                                             "venv",
                                                             "target",
                                                             "appdata",
                                                             "windows",
                                                             "library",
                                                             "__pycache__",
                                                             "node_modules",
                                                             "$recycle.bin",
                                                             "program files",
                                                             "program files (x86)",
                                                             "system volume information"};

constexpr std::array<std::string_view, 6> kExcludedSuffixes = {
    ".app", ".bundle", ".framework", ".photoslibrary", ".musiclibrary", ".tvlibrary"};

constexpr std::array<std::string_view, 5> kTemporarySuffixes = {".tmp", ".temp", ".part",
                                                                ".download", ".crdownload"};

bool ends_with_any(std::string_view text, const auto& suffixes) {
  for (std::string_view suffix : suffixes) {
    if (text.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

bool is_indexable_name(std::string_view name) {
  const std::string lower = platform::to_lower(name);
  for (std::string_view excluded : kExcludedNames) {
    if (lower == excluded) return false;
  }
  if (lower.starts_with('.')) return false;
  return !ends_with_any(lower, kExcludedSuffixes);
}

bool every_component_indexable(std::string_view relative) {
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    const std::string_view name = relative.substr(0, slash);
    // Empty components are skipped: "a//.git/b" passes "a", skips the gap and fails at ".git".
    if (!name.empty() && !is_indexable_name(platform::lossy_utf8(name))) return false;
    // Needed for the last component: npos + 1 wraps to 0, so remove_prefix would drop nothing and
    // the loop would never end.
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return true;
}

bool is_indexable_entry(std::string_view entry_path) {
  const auto last = platform::last_component(entry_path);
  return is_indexable_name(platform::lossy_utf8(last ? *last : entry_path));
}

bool is_temporary_name(std::string_view path) {
  const auto last = platform::last_component(path);
  // Because invalid UTF-8 is not temporary here, a badly encoded file name ending in ".tmp"
  // reaches the walk's own encoding check and is reported as kNotUtf8.
  if (!last || !platform::is_valid_utf8(*last)) return false;
  const std::string lower = platform::to_lower(*last);
  return lower.starts_with("~$") || ends_with_any(lower, kTemporarySuffixes);
}

namespace {

// PATH_MAX counts the terminating NUL.
bool too_long(std::string_view path) { return path.size() >= PATH_MAX; }

}  // namespace

PathTrouble path_trouble(std::string_view path) {
  if (!platform::is_valid_utf8(path)) return PathTrouble::kNotUtf8;
  // With a PATH_MAX of 4096, a path of 4095 bytes passes and one of 4096 is too long.
  return too_long(path) ? PathTrouble::kTooLong : PathTrouble::kNone;
}

WalkVerdict judge_indexed_walk_entry(const platform::WalkEntry& entry) {
  if (entry.depth == 0) return WalkVerdict::kKept;
  if (!is_indexable_entry(entry.path)) return WalkVerdict::kExcludedName;
  if (entry.is_file() && is_temporary_name(entry.path)) return WalkVerdict::kExcludedName;
  // Tests only the entry's own name, unlike path_trouble: below a starting folder with invalid
  // bytes, entries can be kept here though path_trouble gives kNotUtf8 for their full paths.
  if (!platform::is_valid_utf8(entry.name)) return WalkVerdict::kNotUtf8;
  return too_long(entry.path) ? WalkVerdict::kTooLong : WalkVerdict::kKept;
}

bool keeps_indexed_walk_entry(const platform::WalkEntry& entry) {
  return judge_indexed_walk_entry(entry) == WalkVerdict::kKept;
}

}  // namespace quillo::index
