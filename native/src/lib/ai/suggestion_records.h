// The AI clean-up reply: an AiSuggestionSet of AiSuggestions, read from the relay's body or the
// model's output text by the same rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/record.h"
#include "lib/platform/result.h"

namespace quillo::ai {

struct AiSuggestion {
  std::string kind;
  std::string action;
  std::string title;
  std::string reason;
  std::optional<std::string> suggested_name;
  std::optional<std::string> suggested_folder;
  std::optional<std::string> warning;
  std::vector<uint64_t> file_indices;  // positions in the file list sent with the request
};

struct AiSuggestionSet {
  std::vector<AiSuggestion> suggestions;
};

const json::RecordType<AiSuggestionSet>& ai_suggestion_set_type();

// Reads the whole of `text` as one AiSuggestionSet; fails with the reader's message, which ends
// in " at line L column C".
Result<AiSuggestionSet> parse_ai_suggestion_set(std::string_view text);

}  // namespace quillo::ai
