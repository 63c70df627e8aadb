// The duplicate finder: sets of indexed files whose contents are identical byte for byte.
//
// Candidates come from the index by size (at least 32,768 bytes, shared by two or more files,
// the 2,000 sizes with the most possible waste); a digest of the first and last 64 KiB splits
// each size, and only files that still agree are hashed whole. Hashing is BLAKE3.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "duplicates/duplicate_group.h"
#include "lib/index/records.h"
#include "lib/platform/content_reader.h"
#include "lib/platform/result.h"

namespace quillo::duplicates {

// The duplicate groups among the indexed files of the database at `db_path`, the most wasted
// bytes first, at most `limit` of them (0 gives an empty list). Opens a connection of its own
// and closes it before returning; reads the index and file contents only. Fails with the
// database's message when the database cannot be opened or the candidate query cannot be
// prepared or bound. Files that are missing, unreadable, not regular files, or whose length
// differs from their indexed size are left out silently; two index entries that are the same
// file on disk count once. Blocks the calling thread; hashes on several threads of its own.
Result<std::vector<DuplicateGroup>> find_duplicate_groups(const std::string& db_path,
                                                          uint64_t limit);

// The same search, reading file contents through `source` (the finder reaches file contents
// only through it, so tests can shorten reads or refuse files).
Result<std::vector<DuplicateGroup>> find_duplicate_groups(const std::string& db_path,
                                                          uint64_t limit,
                                                          platform::ContentSource& source);

// True when `a` comes before `b` inside a group: a file with a modification time before one
// without; newer before older; equal or absent times by path, byte by byte.
bool duplicate_file_order(const index::FileRecord& a, const index::FileRecord& b);

// True when group `a` comes before group `b`: more wasted bytes first. Groups with equal wasted
// bytes are not ordered against each other (use with a stable sort).
bool duplicate_group_order(const DuplicateGroup& a, const DuplicateGroup& b);

}  // namespace quillo::duplicates
