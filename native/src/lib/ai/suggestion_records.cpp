#include "lib/ai/suggestion_records.h"

namespace quillo::ai {

namespace {

// Reader rules: kind, action, title, reason and file_indices required; the three optional texts
// may be missing or null; other members skipped; array forms with 8 and 1 elements.
const json::RecordType<AiSuggestion>& ai_suggestion_type() {
  static const auto type = json::RecordType<AiSuggestion>("AiSuggestion")
                               .text("kind", &AiSuggestion::kind)
                               .text("action", &AiSuggestion::action)
                               .text("title", &AiSuggestion::title)
                               .text("reason", &AiSuggestion::reason)
                               .opt_text("suggested_name", &AiSuggestion::suggested_name)
                               .opt_text("suggested_folder", &AiSuggestion::suggested_folder)
                               .opt_text("warning", &AiSuggestion::warning)
                               .u64_list("file_indices", &AiSuggestion::file_indices);
  return type;
}

}  // namespace

const json::RecordType<AiSuggestionSet>& ai_suggestion_set_type() {
  static const auto type =
      json::RecordType<AiSuggestionSet>("AiSuggestionSet")
          .record_list("suggestions", &AiSuggestionSet::suggestions, ai_suggestion_type());
  return type;
}

Result<AiSuggestionSet> parse_ai_suggestion_set(std::string_view text) {
  return ai_suggestion_set_type().from_text(text);
}

}  // namespace quillo::ai
