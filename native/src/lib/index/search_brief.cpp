/*
 * Settles a search request's optional fields into one set of filters. The description feeds it
 * twice: its words join the tokens, and the type and date hints in it are used only where the
 * explicit fields give none.
 */
#include "lib/index/search_brief.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "lib/index/query_vocabulary.h"
#include "lib/platform/unicode.h"

namespace quillo::index {
namespace {

constexpr int64_t kDefaultSearchLimit = 100;

}  // namespace

std::vector<std::string> requested_extensions(const SearchRequest& request) {
  std::vector<std::string> raw;
  if (request.extensions) raw = *request.extensions;
  if (request.extension) raw.push_back(*request.extension);
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& entry : raw) {
    std::string_view text = platform::trim_white_space(entry);
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    std::string lowered = platform::to_lower(text);
    // An entry of dots or blanks ends up empty and is skipped before the insert. ".PDF" and "pdf"
    // both become "pdf", and the first keeps its place.
    if (lowered.empty() || !seen.insert(lowered).second) continue;
    out.push_back(std::move(lowered));
  }
  return out;
}

SearchBrief search_brief(const SearchRequest& request, int64_t now) {
  SearchBrief brief;
  // Clamped while still signed: a limit of -5 becomes 1, where a direct cast to size_t would make
  // it huge; 900 becomes 500.
  brief.limit =
      static_cast<size_t>(request.limit ? std::clamp<int64_t>(*request.limit, 1, kMaxSearchLimit)
                                        : kDefaultSearchLimit);

  std::vector<std::string> inferred_extensions;
  std::optional<std::string> inferred_rough_time;
  if (request.description) {
    const std::string lowered = platform::to_lower(*request.description);
    inferred_extensions = infer_extensions(lowered);
    inferred_rough_time = infer_rough_time(lowered);
  }

  if (request.keywords) brief.tokens = query_tokens(*request.keywords);
  if (request.description) {
    // Repeats are not checked here, so a token that both fields yield stands twice.
    for (std::string& t : query_tokens(*request.description)) brief.tokens.push_back(std::move(t));
  }

  brief.extensions = requested_extensions(request);
  // Tested after cleaning, so a request listing just "." still gets the description's extensions.
  if (brief.extensions.empty()) brief.extensions = std::move(inferred_extensions);
  brief.folder = trim_trailing_separators(request.folder_path);
  const std::optional<std::string>& rough_time =
      request.rough_time ? request.rough_time : inferred_rough_time;
  brief.window = resolve_date_window_at(rough_time, request.date_from, request.date_to, now);
  return brief;
}

}  // namespace quillo::index
