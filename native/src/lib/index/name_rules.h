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

// The entry filter of a walk whose files are indexed, as the indexing pass walks a root: the
// starting entry (depth 0) is accepted whatever its name; below it an excluded name prunes its
// subtree and a file with a temporary name is left out (temporary-looking folders are walked).
bool keeps_indexed_walk_entry(const platform::WalkEntry& entry);

}  // namespace quillo::index
