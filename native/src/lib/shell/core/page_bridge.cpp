/*
 * Stands between a web page and the application's commands: it checks incoming messages, wraps
 * answers in JSON envelopes and writes the scripts that a page runs. A message becomes an
 * InvokeRequest only after its origin, its token and the window's permission for the command have
 * been checked, in that order. A responder then sends one envelope for it, whichever way the
 * command ends.
 */
#include "lib/shell/core/page_bridge.h"

#include <utility>

#include "lib/app/page_message.h"
#include "lib/shell/core/bridge_script.h"

namespace quillo::shell {

using nlohmann::json;

std::string script_json(const json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

Result<app::InvokeRequest> read_page_request(const app::Capability& capability,
                                             std::string_view window_label,
                                             std::string_view window_token,
                                             std::string_view page_uri, std::string_view text) {
  const bool local = app::is_app_origin(page_uri);
  if (!local) return make_error(std::string(app::kForeignSenderText));
  Result<app::PageMessage> message = app::read_page_message(text, window_token);
  if (!message.ok()) return message.error();
  app::InvokeRequest request;
  request.command = std::move(message->command);
  request.window_label = std::string(window_label);
  request.args = std::move(message->args);
  // Reads the command from request, since the one in message has been moved from.
  if (!app::page_may_call(capability, window_label, local, request.command)) {
    return make_error(request.command + " is not allowed in the window \"" +
                      std::string(window_label) + "\".");
  }
  return request;
}

bool navigation_allowed(std::string_view uri) {
  return app::is_app_origin(uri) || uri == "about:srcdoc";
}

bool top_frame_may_show(std::string_view uri) { return app::is_app_origin(uri); }

EnvelopeResponder::EnvelopeResponder(Send send) : send_(std::move(send)) {}

EnvelopeResponder::~EnvelopeResponder() {
  // Has no effect after an earlier answer; otherwise it keeps the page's promise from staying
  // pending.
  send(script_json(json{{"ok", false}, {"error", "The command ended without an answer."}}));
}

void EnvelopeResponder::resolve(json result) {
  send(script_json(json{{"ok", true}, {"value", std::move(result)}}));
}

void EnvelopeResponder::resolve_json_text(std::string json_text) {
  // The text is pasted in unparsed, so it must be one complete JSON value: [1,2] gives
  // {"ok":true,"value":[1,2]}.
  send("{\"ok\":true,\"value\":" + json_text + "}");
}

void EnvelopeResponder::reject(std::string error_text) {
  send(script_json(json{{"ok", false}, {"error", std::move(error_text)}}));
}

void EnvelopeResponder::send(std::string envelope) {
  // exchange returns the previous value, so only the first answer gets through and later ones are
  // dropped.
  if (answered_.exchange(true)) return;
  send_(std::move(envelope));
}

std::string bridge_script_for(std::string_view window_label, std::string_view token) {
  std::string script(kBridgeScript);
  for (const auto& [marker, value] :
       {std::pair<std::string_view, std::string>{"__QUILLO_LABEL__",
                                                 script_json(json(std::string(window_label)))},
        std::pair<std::string_view, std::string>{"__QUILLO_TOKEN__",
                                                 script_json(json(std::string(token)))}}) {
    // Only the first match is replaced, and a marker absent from the script would make replace
    // throw. The value brings its own quotes, so main goes in as "main".
    script.replace(script.find(marker), marker.size(), value);
  }
  return script;
}

std::string event_script(std::string_view event, const json& payload) {
  // The guard makes the script do nothing in a page that has no bridge.
  return "window.__QUILLO__ && window.__QUILLO__.__dispatch(" +
         script_json(json(std::string(event))) + ", " + script_json(payload) + ");";
}

}  // namespace quillo::shell
