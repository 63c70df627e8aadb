#include "lib/ai/cleanup_suggestions.h"

#include <algorithm>
#include <utility>

#include "lib/ai/cleanup_request.h"
#include "lib/ai/client.h"
#include "lib/cleanup/executor.h"

namespace quillo::ai {
namespace {

constexpr char kSuggestionsPath[] = "/ai/organization/suggestions";

// Copies of the offered files that `indices` select, in the order of their first index; an
// index given again adds nothing; an index past the offered files selects nothing.
std::vector<index::FileRecord> files_for_indices(std::span<const uint64_t> indices,
                                                 std::span<const index::FileRecord> offered) {
  // A file can be moved only once, and a reply repeating an index must not make a copy of the
  // record each time: at most one per offered file.
  std::vector<index::FileRecord> files;
  std::vector<bool> taken(offered.size(), false);
  for (const uint64_t i : indices) {
    if (i >= offered.size() || taken[i]) continue;
    taken[i] = true;
    files.push_back(index::clone_file_record(offered[i]));
  }
  return files;
}

// The reply's suggestion at position `n` as a CleanupSuggestion: id "ai-<n>", kind "AI: " and
// the reply's kind, the action normalised, the texts taken over unchanged, the selected files.
// Nothing when no index selects an offered file.
std::optional<cleanup::CleanupSuggestion> ai_suggestion_to_cleanup(
    size_t n, AiSuggestion&& suggestion, std::span<const index::FileRecord> offered) {
  std::vector<index::FileRecord> files = files_for_indices(suggestion.file_indices, offered);
  if (files.empty()) return std::nullopt;
  cleanup::CleanupSuggestion out;
  out.id = "ai-" + std::to_string(n);
  out.kind = "AI: " + suggestion.kind;
  out.action = cleanup::normalize_action(suggestion.action);
  out.title = std::move(suggestion.title);
  out.reason = std::move(suggestion.reason);
  out.suggested_name = std::move(suggestion.suggested_name);
  out.suggested_folder = std::move(suggestion.suggested_folder);
  out.warning = std::move(suggestion.warning);
  out.files = std::move(files);
  return out;
}

// The reply's suggestions in order, those that select nothing dropped (their numbers stay
// used), until `limit` are kept.
std::vector<cleanup::CleanupSuggestion> map_ai_suggestions(
    AiSuggestionSet&& reply, std::span<const index::FileRecord> offered, uint64_t limit) {
  std::vector<cleanup::CleanupSuggestion> kept;
  for (size_t n = 0; n < reply.suggestions.size() && kept.size() < limit; ++n) {
    std::optional<cleanup::CleanupSuggestion> s =
        ai_suggestion_to_cleanup(n, std::move(reply.suggestions[n]), offered);
    if (s) kept.push_back(std::move(*s));
  }
  return kept;
}

}  // namespace

Result<std::vector<cleanup::CleanupSuggestion>> suggest_cleanup_with_ai(
    platform::PoisonMutex<index::Connection>& db, std::optional<int64_t> limit,
    HttpTransport& transport) {
  std::vector<index::FileRecord> candidates;
  {
    auto guard = db.lock();
    if (!guard) return guard.error();
    Result<std::vector<index::FileRecord>> read = index::recent_file_candidates(**guard);
    if (!read) return read.error();
    candidates = std::move(read).value();
  }
  // From here on the lock is free: the request may take a minute.
  const uint64_t count = effective_ai_limit(limit);
  if (candidates.empty()) return std::vector<cleanup::CleanupSuggestion>{};
  const std::span<const index::FileRecord> offered(candidates.data(),
                                                   std::min(candidates.size(), kMaxOfferedFiles));

  if (std::optional<RelayConfig> relay = ai_service_config()) {
    Result<AiSuggestionSet> reply =
        send_relay_request(transport, *relay, kSuggestionsPath,
                           ai_suggestions_request_json(offered, count), ai_suggestion_set_type());
    if (!reply) return reply.error();
    return map_ai_suggestions(std::move(reply).value(), offered, count);
  }

  Result<OpenAiConfig> config = openai_config();
  if (!config) return config.error();
  const nlohmann::json body =
      cleanup_request_body(offered_files_prompt_list(offered), count, config->model);
  Result<std::string> text = send_openai_request(transport, *config, body);
  if (!text) return text.error();
  Result<AiSuggestionSet> reply = parse_ai_suggestion_set(*text);
  if (!reply) return make_error(suggestions_parse_error(reply.error_text()));
  return map_ai_suggestions(std::move(reply).value(), offered, count);
}

Result<std::vector<cleanup::CleanupSuggestion>> suggest_cleanup_with_ai(
    platform::PoisonMutex<index::Connection>& db, std::optional<int64_t> limit) {
  return suggest_cleanup_with_ai(db, limit, default_transport());
}

}  // namespace quillo::ai
