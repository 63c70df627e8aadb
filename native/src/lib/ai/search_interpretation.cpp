/*
 * Turns a free-text description into keywords, file extensions and a rough time by asking one of
 * two services. A configured relay gets just the trimmed description; otherwise the prompts and an
 * output schema built here go to OpenAI. Both answers are read through the same record type, and
 * their extensions are cleaned before they are returned. The schema, the record type and the
 * struct name the same three members, so a change to one has to be made in all of them.
 */
#include "lib/ai/search_interpretation.h"

#include "lib/json/writer.h"
#include "lib/platform/unicode.h"

namespace quillo::ai {
namespace {

using nlohmann::json;

constexpr char kInterpretPath[] = "/ai/search/interpret";

constexpr char kSystemPrompt[] =
    "Interpret a non-technical user's local file search description. Return only search "
    "filters. Do not invent exact filenames.";

constexpr char kUserPromptTail[] =
    "Map domain words to likely file types. Examples: spreadsheet/excel -> xlsx,xls,csv; "
    "CAD/drawing -> dwg,dxf; PDF -> pdf; Word/report/document -> docx,doc,pdf; photo/image -> "
    "jpg,jpeg,png. Extract useful project/filename keywords and rough date if mentioned.";

// Strict structured output wants every property listed as required, so "no value" is expressed as
// null instead of a missing member. That is why the two texts allow the type "null" and why the
// rough_time enum lists null beside its four words.
json output_schema() {
  const json text_or_null = json::array({"string", "null"});
  json properties = json::object();
  properties["keywords"] = {
      {"description",
       "Short comma-separated practical filename/project terms. Exclude date words and generic "
       "words."},
      {"type", text_or_null}};
  properties["extensions"] = {{"description", "Likely file extensions without dots, lowercase."},
                              {"items", {{"type", "string"}}},
                              {"type", "array"}};
  properties["rough_time"] = {
      {"enum", json::array({"today", "yesterday", "last week", "last month", nullptr})},
      {"type", text_or_null}};
  return {{"additionalProperties", false},
          {"properties", properties},
          {"required", json::array({"keywords", "extensions", "rough_time"})},
          {"type", "object"}};
}

std::string relay_body(std::string_view description) {
  std::string out;
  quillo::json::Writer writer(out);
  writer.begin_object();
  writer.key("description");
  writer.string(description);
  writer.end_object();
  return out;
}

}  // namespace

const quillo::json::RecordType<SearchInterpretation>& search_interpretation_type() {
  // Built once, on the first call, and shared afterwards. The order of these calls is also the
  // order of the array form, as in ["invoice",["pdf"],"last week"], so reordering them changes
  // what is accepted.
  static const auto type = quillo::json::RecordType<SearchInterpretation>("SearchInterpretation")
                               .opt_text("keywords", &SearchInterpretation::keywords)
                               .text_list("extensions", &SearchInterpretation::extensions)
                               .opt_text("rough_time", &SearchInterpretation::rough_time);
  return type;
}

void search_interpretation_to_json(const SearchInterpretation& value, std::string& out) {
  search_interpretation_type().to_json(value, out);
}

std::vector<std::string> clean_extensions(const std::vector<std::string>& extensions) {
  std::vector<std::string> cleaned;
  for (const std::string& raw : extensions) {
    // White space goes first so that the dots are at the front: " .PDF " becomes ".PDF", then
    // "PDF", then "pdf". An element such as "..." ends up empty and is dropped.
    std::string_view ext = platform::trim_white_space(raw);
    while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    std::string lower = platform::to_lower(ext);
    if (!lower.empty()) cleaned.push_back(std::move(lower));
  }
  return cleaned;
}

namespace {

// The Responses API body for a trimmed description and a model: prompts, low reasoning effort
// and the strict "search_interpretation" output schema.
json interpretation_request_body(std::string_view description, std::string_view model) {
  const std::string user_prompt =
      "Description: " + std::string(description) + "\n\n" + kUserPromptTail;
  return responses_request_body(model, kSystemPrompt, user_prompt, "search_interpretation",
                                output_schema());
}

}  // namespace

Result<SearchInterpretation> interpret_search(std::string_view description,
                                              HttpTransport& transport) {
  const std::string_view trimmed = platform::trim_white_space(description);
  if (trimmed.empty()) return SearchInterpretation{};

  // Starts as a placeholder error; each branch below either replaces it or returns early.
  Result<SearchInterpretation> reply = make_error(std::string());
  if (std::optional<RelayConfig> relay = ai_service_config()) {
    reply = send_relay_request(transport, *relay, kInterpretPath, relay_body(trimmed),
                               search_interpretation_type());
  } else {
    Result<OpenAiConfig> config = openai_config();
    if (!config) return config.error();
    Result<std::string> text = send_openai_request(
        transport, *config, interpretation_request_body(trimmed, config->model));
    if (!text) return text.error();
    reply = search_interpretation_type().from_text(*text);
    // Only the model's text gets this wrapping, since it arrives as a string that is parsed here;
    // relay errors are returned unchanged.
    if (!reply) return make_error(interpretation_parse_error(reply.error_text()));
  }
  if (!reply) return reply;
  // Runs for both services, because neither is relied on to leave out dots or capitals. Keywords
  // and rough_time pass through as received.
  reply->extensions = clean_extensions(reply->extensions);
  return reply;
}

Result<SearchInterpretation> interpret_search(std::string_view description) {
  return interpret_search(description, default_transport());
}

}  // namespace quillo::ai
