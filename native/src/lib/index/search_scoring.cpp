#include "lib/index/search_scoring.h"

namespace quillo::index::search_internal {

// `extension_hit`: the list is not empty and holds the record's extension (ASCII case folded).
int64_t score_lowered(const FileRecord& record, std::string_view lower_name,
                      std::string_view lower_path, const std::vector<std::string>& tokens,
                      bool extension_hit, const DateWindow& window) {
  return token_score(lower_name, &lower_path, tokens) +
         hit_addends(extension_hit, in_date_window(record_date(record), window));
}

}  // namespace quillo::index::search_internal
