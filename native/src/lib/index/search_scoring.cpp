#include "lib/index/search_scoring.h"

namespace quillo::index::search_internal {

// `extension_hit`: the list is not empty and holds the record's extension (ASCII case folded).
int64_t score_lowered(const FileRecord& record, std::string_view lower_name,
                      std::string_view lower_path, const std::vector<std::string>& tokens,
                      bool extension_hit, const DateWindow& window) {
  return token_score(lower_name, &lower_path, tokens) +
         hit_addends(extension_hit, in_date_window(record_date(record), window));
}

// A higher score first; with equal scores the later modification time.
bool ranks_before(int64_t score_a, int64_t modified_a, int64_t score_b, int64_t modified_b) {
  if (score_a != score_b) return score_a > score_b;
  return modified_a > modified_b;
}


// search_result_order over a stable sort, with the row position settling what it leaves equal.
bool ranked_before(const Ranked& a, const Ranked& b) {
  if (ranks_before(a.score, a.modified, b.score, b.modified)) return true;
  if (ranks_before(b.score, b.modified, a.score, a.modified)) return false;
  return a.position < b.position;
}
}  // namespace quillo::index::search_internal
