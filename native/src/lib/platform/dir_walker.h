// Recursive directory walker over openat/fdopendir/fstatat.
//
// The walk is depth first, pre-order, in the order the file system lists each folder. Every entry
// comes with its kind and the metadata read for it (without following links), so a caller needs
// no second call per entry. Errors are yielded in the stream and the walk goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/file_meta.h"
#include "lib/platform/result.h"

namespace quillo::platform {

enum class EntryKind { kFile, kDirectory, kSymlink, kOther };

// What the walk read for an entry (lstat semantics below the root, stat for the root itself):
// all that the index stores of a file, so that nothing needs to be read again by path.
struct EntryMetadata {
  int64_t size_bytes = 0;
  int64_t modified_sec = 0;  // last-write time, whole seconds since the Unix epoch (may be < 0)
  int64_t modified_nsec = 0;
  int64_t birth_sec = 0;  // creation time, when has_birth_time
  uint32_t mode = 0;
  bool has_birth_time = false;  // false where the file system keeps none
};

// The entry's metadata as a single read of the file (read_file_meta) describes it; device and
// inode are not read by the walk and stay 0.
FileMeta file_meta_of(const EntryMetadata& metadata);

// One entry of a walk. The views point into the walker's buffers and are valid only during the
// callback that receives the entry; copy what must outlive it.
struct WalkEntry {
  std::string_view path;  // the root text followed by the names below it, joined by '/'
  std::string_view name;  // the last component of `path` (for the root: its last component)
  int depth = 0;          // 0 for the root itself
  EntryKind kind = EntryKind::kOther;
  std::optional<EntryMetadata> metadata;  // absent when it could not be read

  bool is_file() const { return kind == EntryKind::kFile; }
  bool is_dir() const { return kind == EntryKind::kDirectory; }
  bool is_symlink() const { return kind == EntryKind::kSymlink; }
};

struct WalkError {
  std::string path;  // the path the failure concerns
  std::string text;  // a complete message, the system's text and " (os error N)" included
};

// Decides whether an entry is yielded; for a folder, a rejection also prunes its subtree. It is
// consulted before the entry is yielded and before a folder is opened. Errors never pass through.
using WalkFilter = std::function<bool(const WalkEntry&)>;
// Receives each accepted entry in walk order; returning false stops the walk.
using WalkEntryVisitor = std::function<bool(const WalkEntry&)>;
// Receives each error in walk order; returning false stops the walk.
using WalkErrorVisitor = std::function<bool(const WalkError&)>;

// Walks `root` and everything below it. The root itself is the first entry (depth 0); it is
// followed when it is a symbolic link, nothing below it is. There is no depth limit.
// A root that cannot be read yields one error. An empty `filter` accepts everything.
// Returns true when the walk ended by itself, false when a visitor stopped it.
bool walk_directory(std::string_view root, const WalkFilter& filter,
                    const WalkEntryVisitor& on_entry, const WalkErrorVisitor& on_error);

// The same walk with the listing spread over `threads` threads (at least one). The filter runs
// on those threads and must be safe to call from several at once; the visitors run on the
// calling thread, one item at a time. The root comes first; after it, folders are listed in no
// fixed order, though each folder still comes before what it holds. Folders below the root are
// opened relative to it without following any link, even one swapped in during the walk.
bool walk_directory_parallel(std::string_view root, const WalkFilter& filter,
                             const WalkEntryVisitor& on_entry, const WalkErrorVisitor& on_error,
                             unsigned threads);

// The names in one folder (links followed to it), without "." and "..", in the order the file
// system lists them. Fails with the system's text when the folder cannot be opened; a path
// holding a NUL byte fails with "Invalid argument (os error 22)".
Result<std::vector<std::string>> list_folder(std::string_view folder);

// The same, with only the names of folders: an entry that is a link, even to a folder, is not
// one. A failure to read the folder further ends the list where it is.
Result<std::vector<std::string>> list_subfolders(std::string_view folder);

}  // namespace quillo::platform
