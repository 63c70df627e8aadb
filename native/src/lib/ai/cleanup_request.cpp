/*
 * Describes index records to the AI service in two forms: a compact record for the relay, and a
 * prompt with a reply schema for the Responses API. Both forms build the same AiFileItem, number
 * it by its position and cut the list at the same maximum. A reply selects files by these numbers,
 * so it must be mapped against the same candidates in the same order. The OpenAI form takes two
 * calls: the file list is written first, and its text then goes into the request body.
 */
#include "lib/ai/cleanup_request.h"

#include <algorithm>
#include <vector>

#include "lib/ai/client.h"
#include "lib/json/record.h"
#include "lib/json/writer.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/unicode.h"

namespace quillo::ai {
namespace {

using nlohmann::json;

// The three actions named here are also the enum in reply_schema; a change to one needs the other.
constexpr char kSystemPrompt[] =
    "You help non-technical civil engineering users reorganize local files. Return clear "
    "user-approved suggestions with an action of move, rename, or stash. Use stash instead of "
    "delete. Suggest target folders that are practical and based on existing folder paths when "
    "possible. Use only the provided file indices.";

// The limit is written between this piece and the next, hence the space at the end here and at the
// start there: 8 gives "at most 8 organization actions".
constexpr char kUserPromptHead[] = "Review these indexed local files and suggest at most ";

constexpr char kUserPromptMiddle[] =
    " organization actions. Prefer suggestions like move related files into an existing project "
    "folder, rename unclear single files, or stash probable temporary/old duplicates. For stash "
    "actions, explain that Quillo will move files to a recoverable Quillo stash folder, not "
    "permanently delete them. Return only JSON matching the schema.";

// A view of the caller's records, valid only while they live. The min is needed because first()
// must not be asked for more than there is: 5 candidates give 5, 200 give 80.
std::span<const index::FileRecord> offered(std::span<const index::FileRecord> candidates) {
  return candidates.first(std::min(candidates.size(), kMaxOfferedFiles));
}

const quillo::json::RecordType<AiFileItem>& ai_file_item_type() {
  static const auto type = quillo::json::RecordType<AiFileItem>("AiFileItem")
                               .u64("index", &AiFileItem::index)
                               .text("name", &AiFileItem::name)
                               .text("extension", &AiFileItem::extension)
                               .i64("size_bytes", &AiFileItem::size_bytes)
                               .opt_i64("modified_at", &AiFileItem::modified_at)
                               .text("folder", &AiFileItem::folder);
  return type;
}

// What the relay is sent for clean-up suggestions.
struct AiSuggestionsRequest {
  std::vector<AiFileItem> files;
  uint64_t limit = 0;
};

const quillo::json::RecordType<AiSuggestionsRequest>& ai_suggestions_request_type() {
  static const auto type =
      quillo::json::RecordType<AiSuggestionsRequest>("AiSuggestionsRequest")
          .record_list("files", &AiSuggestionsRequest::files, ai_file_item_type())
          .u64("limit", &AiSuggestionsRequest::limit);
  return type;
}

// Strict mode wants every property listed as required and no others admitted, so a value that may
// be missing, such as the warning, is typed as string or null instead of being left out.
json reply_schema(uint64_t limit) {
  const json text = {{"type", "string"}};
  const json text_or_null = {{"type", json::array({"string", "null"})}};
  json properties = json::object();
  properties["action"] = {{"enum", json::array({"move", "rename", "stash"})}, {"type", "string"}};
  // One to eight files per suggestion. The schema sets no upper bound on an index;
  // files_for_indices drops those past the offered files.
  properties["file_indices"] = {{"items", {{"minimum", 0}, {"type", "integer"}}},
                                {"maxItems", 8},
                                {"minItems", 1},
                                {"type", "array"}};
  properties["kind"] = text;
  properties["reason"] = text;
  properties["suggested_folder"] = text_or_null;
  properties["suggested_name"] = text_or_null;
  properties["title"] = text;
  properties["warning"] = text_or_null;
  const json suggestion = {
      {"additionalProperties", false},
      {"properties", properties},
      {"required", json::array({"kind", "action", "title", "reason", "suggested_name",
                                "suggested_folder", "warning", "file_indices"})},
      {"type", "object"}};
  json suggestions = {{"items", suggestion}, {"maxItems", limit}, {"type", "array"}};
  return {{"additionalProperties", false},
          {"properties", {{"suggestions", suggestions}}},
          {"required", json::array({"suggestions"})},
          {"type", "object"}};
}

}  // namespace

// The clamp works on the signed value before the cast: -5 gives 1, whereas casting first would
// make it a huge number and give 12.
uint64_t effective_ai_limit(std::optional<int64_t> limit) {
  if (!limit) return 8;
  return static_cast<uint64_t>(std::clamp<int64_t>(*limit, 1, 12));
}

// A path need not be valid UTF-8, but JSON text must be. After a replacement the result only
// describes the folder and may no longer open it.
std::string parent_folder_text(std::string_view path) {
  return platform::lossy_utf8(platform::parent_folder(path).value_or(""));
}

namespace {

// The values follow the field order of AiFileItem. Name and extension are both strings, so
// swapping them in one place only would still compile.
AiFileItem ai_file_item(const index::FileRecord& record, uint64_t index) {
  return AiFileItem{index,
                    record.name,
                    record.extension,
                    record.size_bytes,
                    record.modified_at,
                    parent_folder_text(record.path)};
}

// The same six members as a generic object (written with its keys in ascending order).
nlohmann::json ai_file_item_json(const index::FileRecord& record, uint64_t index) {
  return ai_file_item_type().to_value(ai_file_item(record, index));
}

}  // namespace

std::string ai_suggestions_request_json(std::span<const index::FileRecord> candidates,
                                        uint64_t limit) {
  AiSuggestionsRequest request{{}, limit};
  const auto files = offered(candidates);
  for (size_t i = 0; i < files.size(); ++i) request.files.push_back(ai_file_item(files[i], i));
  std::string out;
  ai_suggestions_request_type().to_json(request, out);
  return out;
}

// The array travels as text inside the prompt, so it is escaped as part of a JSON string later,
// not nested as JSON.
std::string offered_files_prompt_list(std::span<const index::FileRecord> candidates) {
  json list = json::array();
  const auto files = offered(candidates);
  for (size_t i = 0; i < files.size(); ++i) list.push_back(ai_file_item_json(files[i], i));
  return quillo::json::dump_pretty(list);
}

nlohmann::json cleanup_request_body(std::string_view files_list, uint64_t limit,
                                    std::string_view model) {
  // The std::string from to_string makes this a concatenation; adding the bare number to the array
  // would only move a pointer.
  const std::string user_prompt = kUserPromptHead + std::to_string(limit) + kUserPromptMiddle +
                                  "\n\nFiles:\n" + std::string(files_list);
  return responses_request_body(model, kSystemPrompt, user_prompt, "cleanup_suggestions",
                                reply_schema(limit));
}

}  // namespace quillo::ai
