// The score of a hit and the order of scored hits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/index/query_vocabulary.h"
#include "lib/index/records.h"

namespace quillo::index::search_internal {

// `extension_hit`: the list is not empty and holds the record's extension (ASCII case folded).
int64_t score_lowered(const FileRecord& record, std::string_view lower_name,
                      std::string_view lower_path, const std::vector<std::string>& tokens,
                      bool extension_hit, const DateWindow& window);

// A higher score first; with equal scores the later modification time.
bool ranks_before(int64_t score_a, int64_t modified_a, int64_t score_b, int64_t modified_b);

struct Ranked {
  int64_t score = 0;
  int64_t modified = 0;
  size_t position = 0;   // in row order
  bool certain = false;  // known to be a hit without reading its path
};

// search_result_order over a stable sort, with the row position settling what it leaves equal.
bool ranked_before(const Ranked& a, const Ranked& b);

}  // namespace quillo::index::search_internal
