// The page bridge's WebKit half: the text of a message a page sent, and the responder whose
// envelope (core/page_bridge.h) goes back to that page as the reply WebKit waits for.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "lib/shell/core/page_bridge.h"

namespace quillo::shell {

// The message as text; empty when the page sent something other than a string, which then
// reads as a message from no bridge.
std::string page_message_text(JSCValue* value);

// A responder for one call: its answer may come from any thread and is handed to the main
// thread, where WebKit's reply lives. Holds a reference on the reply and its context until then.
std::shared_ptr<EnvelopeResponder> make_page_responder(WebKitScriptMessageReply* reply,
                                                       JSCContext* context);

}  // namespace quillo::shell
