// The page bridge without the display: what a page's message becomes, the envelope its answer
// goes back in, and the scripts the shell hands to a page.
//
// The shell's WebKit half (page_reply.h) only moves text between the web view and these
// functions, so the sender check, the secret check and the shape of every answer are the same
// here, under test, as in a window.
#pragma once

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/app/config.h"
#include "lib/app/shell.h"
#include "lib/platform/result.h"

namespace quillo::shell {

// JSON text that is also JavaScript source to be evaluated in a page: ASCII only (so U+2028 and
// U+2029 are escaped), with damaged UTF-8 replaced by U+FFFD instead of failing.
std::string script_json(const nlohmann::json& value);

// Reads one message that arrived on a window's channel into the request the command handler
// receives (its responder left empty for the caller). `page_uri` is what the window shows (empty
// when it shows nothing). Fails, with the text the page is rejected with: kForeignSenderText when
// the page is not of the application's own origin, then as read_page_message fails, then with
// "<command> is not allowed in the window \"<label>\"." when the capability forbids the call.
Result<app::InvokeRequest> read_page_request(const app::Capability& capability,
                                             std::string_view window_label,
                                             std::string_view window_token,
                                             std::string_view page_uri, std::string_view text);

// Whether a window's web view may follow a navigation to `uri`. Only the application's own
// origin: any other page (about:blank, data:, file:, javascript:, another origin) would have no
// bridge, so the window would be lost until a restart. The one exception is "about:srcdoc", the
// document of a frame given its content inline, which frames inside the page need. The policy
// decision does not say which frame navigates, so a top-level about:srcdoc is let through too;
// top_frame_may_show catches it once it is committed.
bool navigation_allowed(std::string_view uri);

// Whether a window may go on showing `uri` once its top frame has committed to it: only the
// application's own origin. Anything else there (a top-level about:srcdoc that got past
// navigation_allowed, or whatever else a later engine lets through) has no bridge, so the window
// is sent back to its own page. A javascript: URL reaches neither check, and its result would
// replace the page where it stands; the page's own Content-Security-Policy (script-src 'self',
// form-action 'none') is what refuses it.
bool top_frame_may_show(std::string_view uri);

// Answers a page call exactly once with an envelope, {"ok":true,"value":...} or
// {"ok":false,"error":"..."}, handed to `send` on the answering thread; later answers are
// dropped. Let go of without an answer, it rejects with "The command ended without an answer.",
// so that no page waits for good on a handler that forgot its request.
class EnvelopeResponder : public app::Responder {
 public:
  using Send = std::function<void(std::string envelope)>;
  explicit EnvelopeResponder(Send send);
  ~EnvelopeResponder() override;

  void resolve(nlohmann::json result) override;
  // The text goes into the envelope as it was written, keeping the record's key order.
  void resolve_json_text(std::string json_text) override;
  void reject(std::string error_text) override;

  bool answered() const { return answered_.load(); }

 private:
  void send(std::string envelope);

  std::atomic<bool> answered_{false};
  Send send_;
};

// The bridge script (core/bridge_script.h) for one window, its label and secret filled in.
std::string bridge_script_for(std::string_view window_label, std::string_view token);

// The event a window that holds its keys sends its page when it has the focus in a new showing,
// with the payload {"showing": <number>}: the page empties its box and answers
// plugin:window|ready with that number (core/showing_gate.h).
inline constexpr std::string_view kWindowShownEvent = "window-shown";

// The script that hands one event and its payload to the page's listeners; nothing when the
// page has no bridge.
std::string event_script(std::string_view event, const nlohmann::json& payload);

}  // namespace quillo::shell
