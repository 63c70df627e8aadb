// Clean-up suggestions made from the index alone: revision groups ("Similar files"), files not
// changed for about six months ("Stale files") and files of 100 MiB or more ("Large files").
// Pure functions on file records (no database, any thread); only the working-tree test below
// looks at the disk, and then only for the names of folders' entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/cleanup/records.h"
#include "lib/index/records.h"

namespace quillo::cleanup {

inline constexpr int64_t kStaleAgeSeconds = 15'552'000;  // 180 days
inline constexpr int64_t kLargeFileBytes = 104'857'600;  // 100 MiB
inline constexpr int64_t kDefaultSuggestionLimit = 8;
inline constexpr int64_t kMaxSuggestionLimit = 30;

// The count from the page's limit: 8 when absent, else bounded to 1..30.
int64_t suggestion_count(std::optional<int64_t> limit);

// The suggestions for `candidates` (newest first, as recent_file_candidates gives them):
// revision groups by size of group, then the stale suggestion, then the large one, cut to
// `count`. `now` is the current Unix time, for the stale cut-off.
std::vector<CleanupSuggestion> rule_based_suggestions(
    const std::vector<index::FileRecord>& candidates, int64_t count, int64_t now);

// The revision key of a file name: its stem, lower-cased, split at every character that is
// neither alphabetic nor numeric, the first five significant words joined by blanks.
std::string revision_key(std::string_view name);

// Each blank-separated word with its first character upper-cased (full mapping).
std::string title_case_words(std::string_view key);

// The parent folder text shared byte for byte by every file, or nothing (also for no files).
std::optional<std::string> common_parent_folder(const std::vector<index::FileRecord>& files);

// Copies of the candidates changed before `cutoff` (modified_at, else created_at, else 0).
std::vector<index::FileRecord> stale_file_candidates(
    const std::vector<index::FileRecord>& candidates, int64_t cutoff);

// Answers whether a folder (its path text) directly holds a version-control marker.
using MarkerProbe = std::function<bool(const std::string& folder)>;

// Whether `folder` holds an entry ".git": the folder of a clone, or the file that a linked
// worktree or a submodule has in its place. Not following a link; any failure counts as none.
bool holds_git_marker(const std::string& folder);

// The candidates (copies, in their order) that lie in no version-control working tree: no
// folder on the file's path, from its own folder up to its scan root (up to "/" when the record
// names none), holds a marker by `probe`. Source
// files belong to the tree's history, not to a clean-up. Each folder is probed at most once.
std::vector<index::FileRecord> outside_working_trees(
    const std::vector<index::FileRecord>& candidates, const MarkerProbe& probe);

}  // namespace quillo::cleanup
