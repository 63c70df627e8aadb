// What a file search request asks for, worked out from its fields once: the tokens, the
// extensions, the folder, the date window and how many hits to keep. A description's type and
// date words fill in the extensions and the rough time when the request names none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/index/query_vocabulary.h"
#include "lib/index/records.h"

namespace quillo::index {

// The most hits a search keeps, whatever its limit; a list of recent files keeps no more.
inline constexpr int64_t kMaxSearchLimit = 500;

struct SearchBrief {
  std::vector<std::string> tokens;      // of the keywords, then of the description
  std::vector<std::string> extensions;  // requested_extensions, else the description's
  std::optional<std::string> folder;    // trim_trailing_separators of the folder path
  DateWindow window;                    // the explicit bounds, else the rough time's window
  size_t limit = 0;                     // the request's limit kept within 1 to 500, else 100
};

// The brief of `request`, its date window taken relative to `now` (Unix seconds). A rough time
// in the request wins over one its description implies.
SearchBrief search_brief(const SearchRequest& request, int64_t now);

// The request's `extensions` in order, then its `extension`: each trimmed of white space,
// stripped of leading dots and lower-cased; empty entries and repeats dropped.
std::vector<std::string> requested_extensions(const SearchRequest& request);

}  // namespace quillo::index
