#include "lib/index/search_scoring.h"

namespace quillo::index::search_internal {

void add_token_scores(std::string_view lower_name, std::string_view lower_path,
                      const std::vector<std::string>& tokens, int64_t& score) {
  for (const std::string& token : tokens) {
    if (lower_name == token) {
      score += 100;
    } else if (lower_name.find(token) != std::string_view::npos) {
      score += 40;
    } else if (lower_path.find(token) != std::string_view::npos) {
      score += 15;
    }
  }
}

// `extension_hit`: the list is not empty and holds the record's extension (ASCII case folded).
int64_t score_lowered(const FileRecord& record, std::string_view lower_name,
                      std::string_view lower_path, const std::vector<std::string>& tokens,
                      bool extension_hit, const DateWindow& window) {
  int64_t score = 0;
  add_token_scores(lower_name, lower_path, tokens, score);
  if (extension_hit) score += 25;
  if (in_date_window(record_date(record), window)) score += 20;
  return score;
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
