// The page bridge without a display: which messages become requests, the envelope every answer
// travels in, and the scripts handed to a page.
#include "lib/shell/core/page_bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app/page_message.h"

namespace quillo::shell {
namespace {

using nlohmann::json;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

// The right secret goes into each message built here, so a refusal in a row that uses it comes
// from the origin, the window, the command or the arguments.
std::string message(std::string_view command, const json& args = json::object()) {
  return json{{"token", kToken}, {"command", command}, {"args", args}}.dump();
}

TEST(PageRequest, OnlyOurOwnPagesCallWhatTheirWindowMay) {
  // One shell command is granted to one window; the rows below vary the window, the command and
  // the page's origin around that grant.
  const app::Capability capability{"main-capability", {"main"}, {"plugin:window|hide"}};
  struct Case {
    const char* name;
    std::string label;
    std::string page_uri;
    std::string text;
    std::string want_error;  // empty: a request for `text`'s command
  };
  const std::string foreign(app::kForeignSenderText);
  // Another origin, no page at all and a missing secret share one error text, while the refusal of
  // a shell command names the command and the window. Application commands need no listing:
  // "quick" may call search_files though the capability names only "main".
  const Case cases[] = {
      {"an application command from our page", "main", "quillo://app/index.html",
       message("search_files", {{"request", {{"limit", 5}}}}), ""},
      {"an application command from any window", "quick", "quillo://app/quick.html",
       message("search_files"), ""},
      {"a listed shell command in a listed window", "main", "quillo://app/",
       message("plugin:window|hide"), ""},
      {"a page of another origin", "main", "https://example.com/", message("search_files"),
       foreign},
      {"a host that only begins like ours", "main", "quillo://apple/", message("search_files"),
       foreign},
      {"a window that shows nothing", "main", "", message("search_files"), foreign},
      {"a message without the window's secret", "main", "quillo://app/",
       R"({"command":"search_files"})", foreign},
      {"arguments that are no object", "main", "quillo://app/", message("probe", json::array()),
       "The arguments of probe must be an object."},
      {"a shell command the capability does not list", "main", "quillo://app/",
       message("plugin:process|restart"),
       "plugin:process|restart is not allowed in the window \"main\"."},
      {"a listed shell command in a window not listed", "quick", "quillo://app/",
       message("plugin:window|hide"), "plugin:window|hide is not allowed in the window \"quick\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<app::InvokeRequest> request =
        read_page_request(capability, c.label, kToken, c.page_uri, c.text);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(request.ok());
      EXPECT_EQ(request.error_text(), c.want_error);
      continue;
    }
    ASSERT_TRUE(request.ok()) << request.error_text();
    // The expected command and arguments are parsed from the sent text, so the table doesn't have
    // to hold them twice.
    const json sent = json::parse(c.text);
    EXPECT_EQ(request->command, sent["command"]);
    EXPECT_EQ(request->args, sent["args"]);
    EXPECT_EQ(request->window_label, c.label);
    EXPECT_EQ(request->responder, nullptr);
  }
}

TEST(Navigation, TheWindowStaysOnItsOwnOrigin) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"quillo://app/index.html", true},
      {"quillo://app/", true},
      {"quillo://app", true},
      {"quillo://app/search?q=x#top", true},
      {"about:srcdoc", true},  // an inline frame's own document
      {"about:blank", false},
      {"about:blank#x", false},
      {"ABOUT:BLANK", false},
      {"about:srcdoc?x", false},
      {"about:", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"data:,", false},
      {"javascript:alert(1)", false},
      {"javascript:void(0)", false},
      {"blob:quillo://app/6a1f", false},
      {"file:///etc/hostname", false},
      {"https://example.org/", false},
      {"http://127.0.0.1:8080/", false},
      {"quillo://apple/", false},
      {"quillo://app.example/", false},
      {"quillo://other/index.html", false},
      {"QUILLO://app/index.html", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // The two functions differ only on about:srcdoc. The string_view makes the second check
    // compare text; between two plain pointers, != would compare addresses.
    EXPECT_EQ(navigation_allowed(c.uri), c.allowed) << c.uri;
    // Once committed in the top frame, only the application's own pages may stay; an inline
    // frame's document is no page for a window.
    EXPECT_EQ(top_frame_may_show(c.uri), c.allowed && std::string_view(c.uri) != "about:srcdoc")
        << c.uri;
  }
}

TEST(PageEnvelope, EveryCallIsAnsweredOnceInItsEnvelope) {
  struct Case {
    const char* name;
    std::function<void(EnvelopeResponder&)> answer;  // empty: let go without an answer
    std::string want;
  };
  const Case cases[] = {
      {"a result",
       [](EnvelopeResponder& r) {
         r.resolve(json{{"b", 1}, {"a", "caf\u00e9"}});
       },
       R"({"ok":true,"value":{"a":"caf\u00e9","b":1}})"},
      {"a null result", [](EnvelopeResponder& r) { r.resolve(nullptr); },
       R"({"ok":true,"value":null})"},
      {"record text keeps its key order",
       [](EnvelopeResponder& r) { r.resolve_json_text(R"({"z":1,"a":[2]})"); },
       R"({"ok":true,"value":{"z":1,"a":[2]}})"},
      {"a rejection carries its text", [](EnvelopeResponder& r) { r.reject("No such \"file\"."); },
       R"({"error":"No such \"file\".","ok":false})"},
      {"only the first answer goes out",
       [](EnvelopeResponder& r) {
         r.reject("first");
         r.resolve(1);
         r.resolve_json_text("2");
       },
       R"({"error":"first","ok":false})"},
      {"a forgotten request is rejected", nullptr,
       R"({"error":"The command ended without an answer.","ok":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the block because the responder's destructor may still call the lambda,
    // which holds this list by reference.
    std::vector<std::string> sent;
    {
      EnvelopeResponder responder([&](std::string envelope) { sent.push_back(envelope); });
      EXPECT_FALSE(responder.answered());
      if (c.answer) {
        c.answer(responder);
        EXPECT_TRUE(responder.answered());
      }
    }
    // Read only after the block, since an unanswered responder sends its rejection when it is
    // destroyed. Comparing the whole list also catches a second envelope.
    EXPECT_EQ(sent, std::vector<std::string>{c.want});
  }
}

TEST(PageScripts, ValuesGoInAsJavaScriptLiterals) {
  struct Case {
    const char* name;
    json value;
    std::string want;
  };
  const Case cases[] = {
      // Line and paragraph separators end a JavaScript string literal in older engines.
      {"separators and other non-ASCII are escaped", "a\u2028b\u2029c\u00e9",
       R"("a\u2028b\u2029c\u00e9")"},
      {"damaged UTF-8 is replaced, not thrown",
       std::string("x\xff"
                   "y"),
       R"("x\ufffdy")"},
      {"quotes and closing tags stay inside the string", "\"</script>", R"("\"</script>")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(script_json(c.value), c.want);
  }

  // The quote in the label shows that it goes in as an escaped literal: qu"ick becomes "qu\"ick".
  // A placeholder left anywhere in the script fails one of the next two checks.
  const std::string bridge = bridge_script_for("qu\"ick", kToken);
  EXPECT_EQ(bridge.find("__QUILLO_LABEL__"), std::string::npos);
  EXPECT_EQ(bridge.find("__QUILLO_TOKEN__"), std::string::npos);
  EXPECT_NE(bridge.find(R"(label: "qu\"ick",)"), std::string::npos);
  EXPECT_NE(bridge.find(std::string("const token = \"") + kToken + "\";"), std::string::npos);

  // The && guard makes the script do nothing in a page without window.__QUILLO__, where a direct
  // call would throw.
  EXPECT_EQ(event_script("index-progress", json{{"done", 2}}),
            R"(window.__QUILLO__ && window.__QUILLO__.__dispatch("index-progress", {"done":2});)");
}

}  // namespace
}  // namespace quillo::shell
