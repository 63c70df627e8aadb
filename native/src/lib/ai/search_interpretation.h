// Turning a plain-language search description into search filters through the AI service.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/ai/client.h"
#include "lib/ai/http.h"
#include "lib/json/record.h"
#include "lib/platform/result.h"

namespace quillo::ai {

struct SearchInterpretation {
  std::optional<std::string> keywords;
  std::vector<std::string> extensions;
  std::optional<std::string> rough_time;
};

// Reads the relay's reply and the model's output text: "extensions" required (an array of
// strings), "keywords" and "rough_time" a string, null or missing; other members skipped; the
// three values as an array in this order read the same. Values are taken as they come.
const json::RecordType<SearchInterpretation>& search_interpretation_type();

// {"keywords":...,"extensions":[...],"rough_time":...}, absent texts as null.
void search_interpretation_to_json(const SearchInterpretation& value, std::string& out);

// Each element trimmed of white space, stripped of every leading ".", lower-cased with the full
// Unicode mapping; empty results dropped; order and duplicates kept.
std::vector<std::string> clean_extensions(const std::vector<std::string>& extensions);

// Trims `description`; a blank one answers the empty interpretation without reading a setting or
// sending anything. Otherwise asks the relay ("/ai/search/interpret", body {"description":...})
// or, with the relay off, the OpenAI Responses API, and returns the reply with its extensions
// cleaned. Fails with the client's error texts (client.h); an OpenAI output text that does not
// read fails with interpretation_parse_error. Takes no lock.
Result<SearchInterpretation> interpret_search(std::string_view description,
                                              HttpTransport& transport);
Result<SearchInterpretation> interpret_search(std::string_view description);

}  // namespace quillo::ai
