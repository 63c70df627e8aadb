// One set of indexed files with identical contents, as the duplicate finder reports it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/index/records.h"

namespace quillo::duplicates {

struct DuplicateGroup {
  std::string id;  // "dup-<size_bytes>-<id of the first file>"
  int64_t size_bytes = 0;
  int64_t wasted_bytes = 0;              // size_bytes * (files - 1)
  std::vector<index::FileRecord> files;  // two or more, newest first

  bool operator==(const DuplicateGroup&) const = default;
};

}  // namespace quillo::duplicates
