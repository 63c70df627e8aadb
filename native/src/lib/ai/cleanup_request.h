// What the AI clean-up tells the service: the offered files and the request bodies of both roads.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/index/records.h"

namespace quillo::ai {

// Only this many of the most recently changed files are described to the service.
inline constexpr size_t kMaxOfferedFiles = 80;

// The number of suggestions asked for and kept: absent gives 8, below 2 gives 1, above 12 gives
// 12.
uint64_t effective_ai_limit(std::optional<int64_t> limit);

// One offered file as the relay reads it.
struct AiFileItem {
  uint64_t index = 0;  // the candidate's position
  std::string name;
  std::string extension;
  int64_t size_bytes = 0;
  std::optional<int64_t> modified_at;
  std::string folder;  // parent folder of the path, "" when it has none, never null
};

// The parent folder of a path: without its last component and without trailing slashes, "/" for
// a file directly under the root, "" for a bare name; invalid UTF-8 replaced.
std::string parent_folder_text(std::string_view path);

// The relay body {"files":[{"index":..,"name":..,"extension":..,"size_bytes":..,
// "modified_at":..,"folder":..},...],"limit":N} for the offered files (at most the first
// kMaxOfferedFiles of `candidates`), compact, members in field order.
std::string ai_suggestions_request_json(std::span<const index::FileRecord> candidates,
                                        uint64_t limit);

// The offered files as the pretty-printed JSON array that the user prompt carries.
std::string offered_files_prompt_list(std::span<const index::FileRecord> candidates);

// The Responses API body: system and user prompt (with `limit` and the file list), `model`, low
// reasoning effort and the strict "cleanup_suggestions" schema with maxItems `limit`.
nlohmann::json cleanup_request_body(std::string_view files_list, uint64_t limit,
                                    std::string_view model);

}  // namespace quillo::ai
