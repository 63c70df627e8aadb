// The score of a hit and the order of scored hits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/index/query_vocabulary.h"
#include "lib/index/records.h"

namespace quillo::index::search_internal {

// What a token adds to a hit's score, and what the hit adds when it has the extension asked
// for and when its date lies in the window.
inline constexpr int64_t kNameEqualsScore = 100;
inline constexpr int64_t kNameHoldsScore = 40;
inline constexpr int64_t kPathHoldsScore = 15;
inline constexpr int64_t kExtensionHitScore = 25;
inline constexpr int64_t kWindowHitScore = 20;

// Per token: kNameEqualsScore when the lower-cased name equals it, else kNameHoldsScore when
// the name holds it, else kPathHoldsScore when the lower-cased path holds it. Without a path
// (null), a token the name lacks counts kPathHoldsScore, what it adds if the row is a hit: its
// path then holds it. `name_holds_all`, when given, is set to whether the name holds every
// token.
inline int64_t token_score(std::string_view lower_name, const std::string_view* lower_path,
                           const std::vector<std::string>& tokens, bool* name_holds_all = nullptr) {
  int64_t score = 0;
  if (name_holds_all != nullptr) *name_holds_all = true;
  for (const std::string& token : tokens) {
    if (lower_name == token) {
      score += kNameEqualsScore;
    } else if (lower_name.find(token) != std::string_view::npos) {
      score += kNameHoldsScore;
    } else {
      if (name_holds_all != nullptr) *name_holds_all = false;
      if (lower_path == nullptr || lower_path->find(token) != std::string_view::npos) {
        score += kPathHoldsScore;
      }
    }
  }
  return score;
}

// What a hit adds beside its tokens: for the extension asked for, and for a date in the window.
inline int64_t hit_addends(bool extension_hit, bool in_window) {
  return (extension_hit ? kExtensionHitScore : 0) + (in_window ? kWindowHitScore : 0);
}

// `extension_hit`: the list is not empty and holds the record's extension (ASCII case folded).
int64_t score_lowered(const FileRecord& record, std::string_view lower_name,
                      std::string_view lower_path, const std::vector<std::string>& tokens,
                      bool extension_hit, const DateWindow& window);

// A higher score first; with equal scores the later modification time.
inline bool ranks_before(int64_t score_a, int64_t modified_a, int64_t score_b, int64_t modified_b) {
  if (score_a != score_b) return score_a > score_b;
  return modified_a > modified_b;
}

struct Ranked {
  int64_t score = 0;
  int64_t modified = 0;
  size_t position = 0;   // in row order
  bool certain = false;  // known to be a hit without reading its path
};

// ranks_before over a stable sort, with the row position settling what it leaves equal.
inline bool ranked_before(const Ranked& a, const Ranked& b) {
  if (ranks_before(a.score, a.modified, b.score, b.modified)) return true;
  if (ranks_before(b.score, b.modified, a.score, a.modified)) return false;
  return a.position < b.position;
}

}  // namespace quillo::index::search_internal
