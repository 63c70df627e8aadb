// The candidates of the duplicate finder: indexed files grouped by size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "duplicates/duplicate_finder.h"
#include "lib/index/records.h"
#include "lib/platform/result.h"

namespace quillo::duplicates {

// The indexed files of one size, in the order the query returned them.
struct SizeClass {
  int64_t size_bytes = 0;
  std::vector<index::FileRecord> files;
};

// Runs the candidate query on a connection of its own to `db_path`: every indexed file whose
// size is one of the 2,000 sizes of at least 32,768 bytes that two or more files share and that
// have the most possible waste. Fails with the database's message when opening, preparing or
// binding fails. A row that does not read as a file record is skipped; an error while stepping
// ends the reading and what was read is used. The connection is closed before returning.
Result<std::vector<SizeClass>> read_size_classes(const std::string& db_path);

// Hashes the classes and returns their duplicate groups, the most wasted bytes first, at most
// `limit` of them. Never fails: unreadable files are left out.
std::vector<DuplicateGroup> group_size_classes(std::vector<SizeClass> classes, uint64_t limit,
                                               platform::ContentSource& source);

}  // namespace quillo::duplicates
