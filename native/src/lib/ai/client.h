// The AI service client shared by the search interpretation and the AI clean-up.
//
// Two roads: the relay service ("Quillo AI"), which takes one JSON record per feature and answers
// with the feature's reply record, and the OpenAI Responses API, called directly with the user's
// key only when the relay is switched off. Settings come from the environment and are read anew
// at every request; nothing is cached or retried. Every operation blocks its caller until the
// request has ended. Error texts never carry the app token or the API key.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/ai/http.h"
#include "lib/json/record.h"
#include "lib/platform/result.h"

namespace quillo::ai {

// Settings variables, and the built-in defaults behind them.
inline constexpr char kRelayBaseUrlVariable[] = "BRENQUI_API_BASE_URL";
inline constexpr char kRelayTokenVariable[] = "BRENQUI_APP_TOKEN";
inline constexpr char kOpenAiKeyVariable[] = "OPENAI_API_KEY";
inline constexpr char kOpenAiModelVariable[] = "OPENAI_MODEL";
inline constexpr char kDefaultRelayBaseUrl[] = "https://ai.brenmark.com/quillo/";
inline constexpr char kDefaultOpenAiModel[] = "gpt-5.6-luna";
inline constexpr char kOpenAiResponsesUrl[] = "https://api.openai.com/v1/responses";

inline constexpr char kNotAvailableText[] = "AI assistance is not available right now.";
inline constexpr char kNoErrorBodyText[] = "OpenAI did not return an error body.";

struct RelayConfig {
  std::string base_url;              // trimmed, without trailing "/", never empty
  std::optional<std::string> token;  // trimmed, never empty when present
};

struct OpenAiConfig {
  std::string api_key;  // trimmed, never empty
  std::string model;    // trimmed, never empty
};

// The relay settings, or nothing when BRENQUI_API_BASE_URL is set to a value that is blank (or
// slashes and white space) after trimming and trailing-slash removal. Unset uses
// kDefaultRelayBaseUrl. The token is read only when the relay is on. Never fails.
std::optional<RelayConfig> ai_service_config();

// OPENAI_API_KEY and OPENAI_MODEL, trimmed; fails with kNotAvailableText when the key is unset
// or blank; a blank or unset model gives kDefaultOpenAiModel.
Result<OpenAiConfig> openai_config();

// Passes a reply whose status is 200 to 299 without reading its body. Otherwise reads the body
// and fails with "AI request failed with <status text>: <body>"; an unreadable body stands as
// kNoErrorBodyText.
Status check_ai_status(HttpResponse& response);

// The output text of a whole Responses API reply: "output_text" when it is a string, else the
// first text among the parts of "output"[*]."content"; nothing when there is none.
std::optional<std::string> response_output_text(const nlohmann::json& reply);

std::string interpretation_parse_error(std::string_view e);
std::string suggestions_parse_error(std::string_view e);

// Posts `body` (a record already written as compact JSON) to base_url + `path` with the
// config's token, checks the status and returns the body text of a 2xx reply. Fails with
// "Could not reach Quillo AI: " e, check_ai_status's text, or "Could not read Quillo AI
// response: " e when the body cannot be read.
Result<std::string> relay_reply_body(HttpTransport& transport, const RelayConfig& config,
                                     std::string_view path, std::string body);

// relay_reply_body, then the whole body read as one `R` by `reply_type`'s text rules; a body that
// does not fit fails with "Could not read Quillo AI response: " and the reader's message.
template <class R>
Result<R> send_relay_request(HttpTransport& transport, const RelayConfig& config,
                             std::string_view path, std::string body,
                             const json::RecordType<R>& reply_type) {
  Result<std::string> text = relay_reply_body(transport, config, path, std::move(body));
  if (!text) return text.error();
  Result<R> reply = reply_type.from_text(*text);
  if (!reply) return with_context("Could not read Quillo AI response: ", reply.error());
  return reply;
}

// The Responses API request of one feature: the system and user prompts as input, the model,
// low reasoning effort, and a strict JSON-schema output format named `format_name`.
nlohmann::json responses_request_body(std::string_view model, std::string_view system_prompt,
                                      std::string_view user_prompt, std::string_view format_name,
                                      nlohmann::json schema);

// Posts `body` (written compact, keys in ascending byte order) to kOpenAiResponsesUrl with the
// key as bearer token and returns the model's output text. Fails with "Could not reach OpenAI: "
// and the transport's text, check_ai_status's text, "Could not read OpenAI response: " and the
// reason (body unreadable or not JSON) or "OpenAI response did not include text output.".
Result<std::string> send_openai_request(HttpTransport& transport, const OpenAiConfig& config,
                                        const nlohmann::json& body);

}  // namespace quillo::ai
