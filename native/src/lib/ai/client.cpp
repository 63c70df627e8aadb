/*
 * Takes an AI request from the settings to the reply text, over the relay or straight to OpenAI.
 * Callers ask for the relay settings first, and an empty answer sends them on to the OpenAI
 * settings. Both roads post through the given transport, check the status, then read the body, and
 * stop at the first failure with a text that tells the stage. The relay's body is returned as it
 * came, while OpenAI's is parsed here and searched for the model's text.
 */
#include "lib/ai/client.h"

#include <stdlib.h>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "lib/platform/http.h"
#include "lib/platform/unicode.h"

namespace quillo::ai {
namespace {

// A variable that is unset or not valid UTF-8 counts as unset.
std::optional<std::string> env_text(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr || !platform::is_valid_utf8(value)) return std::nullopt;
  // Copied at once, since the pointer belongs to the environment and a later change there may
  // invalidate it.
  return std::string(value);
}

// Blank counts as unset, so a caller's value_or covers both: " abc " gives "abc", and "  " gives
// nothing.
std::optional<std::string> trimmed_env(const char* name) {
  std::optional<std::string> value = env_text(name);
  if (!value) return std::nullopt;
  std::string trimmed(platform::trim_white_space(*value));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

std::optional<RelayConfig> ai_service_config() {
  // Read with env_text, not trimmed_env, because blank and unset differ here: unset takes the
  // default, while blank must stay blank to switch the relay off.
  const std::string raw = env_text(kRelayBaseUrlVariable).value_or(kDefaultRelayBaseUrl);
  // A view into `raw`, copied only in the return. White space goes first, as a blank after the
  // last slash would stop the loop: " x// " becomes "x", and " / " becomes empty.
  std::string_view base = platform::trim_white_space(raw);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return std::nullopt;
  return RelayConfig{std::string(base), trimmed_env(kRelayTokenVariable)};
}

Result<OpenAiConfig> openai_config() {
  std::optional<std::string> key = trimmed_env(kOpenAiKeyVariable);
  if (!key) return make_error(kNotAvailableText);
  return OpenAiConfig{std::move(*key),
                      trimmed_env(kOpenAiModelVariable).value_or(kDefaultOpenAiModel)};
}

Status check_ai_status(HttpResponse& response) {
  const int code = response.status();
  // The body is left to the caller, which reads it under its own error text.
  if (code >= 200 && code <= 299) return Status();
  // A body that cannot be read must not hide the status, so its error is replaced by a fixed text
  // and the status is still reported.
  Result<std::string> body = response.read_body();
  const std::string body_text = body ? *body : std::string(kNoErrorBodyText);
  return make_error("AI request failed with " + platform::status_text(code) + ": " + body_text);
}

namespace {

// The text of one content part: its "text" string, else its "output_text" string, else nothing.
std::optional<std::string> response_item_text(const nlohmann::json& part) {
  if (!part.is_object()) return std::nullopt;
  // A "text" that is present but not a string, such as null, falls through to "output_text". An
  // empty string counts as found.
  for (const char* key : {"text", "output_text"}) {
    const auto it = part.find(key);
    if (it != part.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> response_output_text(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  // The type is checked before get, which throws on any other type; a null "output_text" leads on
  // to the "output" list.
  if (const auto it = reply.find("output_text"); it != reply.end() && it->is_string()) {
    return it->get<std::string>();
  }
  const auto output = reply.find("output");
  if (output == reply.end() || !output->is_array()) return std::nullopt;
  // Items without a content array are passed over, so the text need not be in the first item. With
  // the parts "A" and "B" in one item the result is "A"; parts are not joined.
  for (const nlohmann::json& item : *output) {
    if (!item.is_object()) continue;
    const auto content = item.find("content");
    if (content == item.end() || !content->is_array()) continue;
    for (const nlohmann::json& part : *content) {
      if (std::optional<std::string> text = response_item_text(part)) return text;
    }
  }
  return std::nullopt;
}

namespace {

std::string openai_reach_error(std::string_view e) {
  return "Could not reach OpenAI: " + std::string(e);
}
std::string openai_read_error(std::string_view e) {
  return "Could not read OpenAI response: " + std::string(e);
}
std::string no_text_output_error() { return "OpenAI response did not include text output."; }

}  // namespace

std::string interpretation_parse_error(std::string_view e) {
  return "Could not parse AI search interpretation: " + std::string(e);
}
std::string suggestions_parse_error(std::string_view e) {
  return "Could not parse AI suggestions: " + std::string(e);
}

Result<std::string> relay_reply_body(HttpTransport& transport, const RelayConfig& config,
                                     std::string_view path, std::string body) {
  // Joined without a separator: base_url has no slash at its end, so `path` must begin with one.
  HttpPost post{config.base_url + std::string(path), std::move(body), config.token};
  Result<std::unique_ptr<HttpResponse>> response = transport.post(post);
  if (!response) return with_context("Could not reach Quillo AI: ", response.error());
  if (Status s = check_ai_status(**response); !s) return s.error();
  Result<std::string> text = (*response)->read_body();
  if (!text) return with_context("Could not read Quillo AI response: ", text.error());
  return text;
}

nlohmann::json responses_request_body(std::string_view model, std::string_view system_prompt,
                                      std::string_view user_prompt, std::string_view format_name,
                                      nlohmann::json schema) {
  using nlohmann::json;
  // The schema is moved in, and the views are copied into strings, so the finished body does not
  // depend on the caller's buffers.
  const json format = {{"name", std::string(format_name)},
                       {"schema", std::move(schema)},
                       {"strict", true},
                       {"type", "json_schema"}};
  return {{"input", json::array({{{"content", std::string(system_prompt)}, {"role", "system"}},
                                 {{"content", std::string(user_prompt)}, {"role", "user"}}})},
          {"model", std::string(model)},
          {"reasoning", {{"effort", "low"}}},
          {"text", {{"format", format}}}};
}

Result<std::string> send_openai_request(HttpTransport& transport, const OpenAiConfig& config,
                                        const nlohmann::json& body) {
  // Here `json` is the project's own namespace, not nlohmann::json as in the function above.
  HttpPost post{kOpenAiResponsesUrl, json::dump_compact(body), config.api_key};
  Result<std::unique_ptr<HttpResponse>> response = transport.post(post);
  if (!response) return make_error(openai_reach_error(response.error_text()));
  if (Status s = check_ai_status(**response); !s) return s.error();
  Result<std::string> text = (*response)->read_body();
  if (!text) return make_error(openai_read_error(text.error_text()));
  // A body that is not JSON gives the read error, while valid JSON without any text, such as {},
  // gets past this and fails with the no-text message.
  Result<nlohmann::json> value = json::parse(*text);
  if (!value) return make_error(openai_read_error(value.error_text()));
  std::optional<std::string> output = response_output_text(*value);
  if (!output) return make_error(no_text_output_error());
  // For a request with a schema this text is itself JSON and still unparsed;
  // suggest_cleanup_with_ai parses it as its next step.
  return std::move(*output);
}

}  // namespace quillo::ai
