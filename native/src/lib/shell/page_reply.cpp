/*
 * Converts a page's script message to a string and wraps WebKit's pending reply in a responder
 * that can be answered from any thread. The responder's callback only forwards the envelope; the
 * JavaScript value is made, returned and released in the closure that on_main_thread runs.
 */
#include "lib/shell/page_reply.h"

#include <utility>

#include "lib/shell/main_thread.h"

namespace quillo::shell {

std::string page_message_text(JSCValue* value) {
  std::string text;
  if (jsc_value_is_string(value)) {
    // JavaScriptCore allocates this copy, so it is freed here once the std::string holds its own.
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  return text;
}

std::shared_ptr<EnvelopeResponder> make_page_responder(WebKitScriptMessageReply* reply,
                                                       JSCContext* context) {
  // The envelope responder sends once, so the references taken here are given back once.
  return std::make_shared<EnvelopeResponder>(
      [reply = webkit_script_message_reply_ref(reply),
       context = JSC_CONTEXT(g_object_ref(context))](std::string envelope) {
        on_main_thread([reply, context, text = std::move(envelope)] {
          JSCValue* value = jsc_value_new_string(context, text.c_str());
          webkit_script_message_reply_return_value(reply, value);
          g_object_unref(value);
          webkit_script_message_reply_unref(reply);
          g_object_unref(context);
        });
      });
}

}  // namespace quillo::shell
