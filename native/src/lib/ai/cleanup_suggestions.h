// AI clean-up suggestions: the most recently changed files go to the AI service, and its
// proposals come back as CleanupSuggestions for the same executor as the rule-based ones.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lib/ai/http.h"
#include "lib/ai/suggestion_records.h"
#include "lib/cleanup/records.h"
#include "lib/index/records.h"
#include "lib/index/store.h"
#include "lib/platform/poison_mutex.h"
#include "lib/platform/result.h"

namespace quillo::ai {

// Holds `db` only while it reads recent_file_candidates (a poisoned lock fails with its text, a
// failed query with the database's text), then, without the lock: no candidates answer the
// empty list without reading a setting or sending anything; otherwise the first 80 candidates
// go to the relay ("/ai/organization/suggestions") or, with the relay off, to the OpenAI
// Responses API, and the reply is mapped with the effective limit of `limit`. Fails with the
// client's error texts (client.h); an OpenAI output text that does not read fails with
// suggestions_parse_error.
Result<std::vector<cleanup::CleanupSuggestion>> suggest_cleanup_with_ai(
    platform::PoisonMutex<index::Connection>& db, std::optional<int64_t> limit,
    HttpTransport& transport);
Result<std::vector<cleanup::CleanupSuggestion>> suggest_cleanup_with_ai(
    platform::PoisonMutex<index::Connection>& db, std::optional<int64_t> limit);

}  // namespace quillo::ai
