// Which names the index never holds. Pure tests on names: no file system, no state, any thread.
#pragma once

#include <string_view>

#include "lib/platform/dir_walker.h"

namespace quillo::index {

// True when a file or folder with this name (one path component) may be indexed: false for
// system, development and package folders matched by their whole lower-cased name (".git",
// "node_modules", "program files", ...), for hidden names (a leading "."), and for bundle
// suffixes (".app", ".framework", ".photoslibrary", ...). Lower-casing is full Unicode; the
// empty name is indexable.
bool is_indexable_name(std::string_view name);

// True when every component of `relative` (a path below a root; empty components ignored)
// passes is_indexable_name, converted lossily to UTF-8: a pass walking the root would descend
// into or index every step of it.
bool every_component_indexable(std::string_view relative);

// The directory walker's entry filter: is_indexable_name of the entry path's last component
// (the whole path when it has none), converted lossily to UTF-8. A rejected folder is not
// descended into.
bool is_indexable_entry(std::string_view entry_path);

// True when the last component of `path` is a temporary name: office lock files ("~$...")
// and partial downloads (".tmp", ".temp", ".part", ".download", ".crdownload"). A path with no
// last component, or one that is not valid UTF-8, is not temporary.
bool is_temporary_name(std::string_view path);

// Why a path that the name rules keep is still never indexed. Every path the index hands out is
// used as it stands by the page, the assistant and the clean-up, through calls that take a
// path: a path that is not valid UTF-8 has no exact text (two such names could come out as one
// lossy text, and that text names no file), and one of PATH_MAX bytes or more cannot be named
// to the system at all.
enum class PathTrouble { kNone, kNotUtf8, kTooLong };
// The trouble with the whole of `path` (UTF-8 first).
PathTrouble path_trouble(std::string_view path);

// What a walk whose files are indexed does with an entry, as the indexing pass walks a root.
enum class WalkVerdict {
  kKept,
  kExcludedName,  // an excluded name (its subtree pruned), or a file with a temporary name
  kNotUtf8,       // its own name is not valid UTF-8 (a folder: with all it holds)
  kTooLong,       // its path is too long (a folder: with all it holds)
};
// The starting entry (depth 0) is kept whatever its name or path. Below it the name rules come
// first (temporary-looking folders are walked), then the entry's own name and path length: the
// folders above it were judged when the walk accepted them.
WalkVerdict judge_indexed_walk_entry(const platform::WalkEntry& entry);

// The entry filter of such a walk: judge_indexed_walk_entry keeps the entry.
bool keeps_indexed_walk_entry(const platform::WalkEntry& entry);

}  // namespace quillo::index
