// The AI client: settings, the status check, output text extraction and the two roads' error
// texts, through a scripted transport and through libcurl against a 127.0.0.1 server.
#include "lib/ai/client.h"

#include <gtest/gtest.h>

#include "ai/ai_env.h"
#include "ai/fake_http_server.h"
#include "lib/ai/http.h"
#include "lib/ai/search_interpretation.h"
#include "lib/json/reader.h"

namespace quillo::ai {
namespace {

using nlohmann::json;
using testing::AiEnv;
using testing::AiEnvValues;
using testing::FakeHttpServer;
using testing::reply;
using testing::ScriptedReply;
using testing::ScriptedTransport;
using Mode = ScriptedReply::Mode;

// Tests the client in the order a request passes through it: reading settings, judging the status,
// finding the output text, then whole requests. Scripted transports place a failure at a chosen
// step; the later tests send real requests through libcurl to a local server, where stalls, cut
// bodies and oversized replies can happen. In the case tables a nullopt expectation stands for the
// other outcome, such as relay off or status passed. Error texts are compared closely because they
// tell which road and which step failed. The last test uses the program's own transport in place
// of one with test limits.
TEST(AiConfig, RelaySettingsFromTheEnvironment) {
  struct Case {
    const char* label;
    std::optional<std::string> base_url;
    std::optional<std::string> token;
    std::optional<std::string> want_base;  // nullopt: relay off
    std::optional<std::string> want_token;
  };
  // The address loses the blanks around it, then its trailing slashes, and if nothing is left the
  // relay is off. The order shows where a blank stands before the last slash: trimming finds no
  // blank at the end, so taking off the slash leaves one there. Bytes that are not valid UTF-8
  // count as unset and so select the built-in relay, while an empty value switches it off.
  const Case cases[] = {
      {"unset uses the built-in relay", std::nullopt, std::nullopt,
       "https://ai.brenmark.com/quillo", std::nullopt},
      {"not valid UTF-8 counts as unset", "\xff\xfe", std::nullopt,
       "https://ai.brenmark.com/quillo", std::nullopt},
      {"blank switches the relay off", "   \t", "tok", std::nullopt, std::nullopt},
      {"empty switches the relay off", "", std::nullopt, std::nullopt, std::nullopt},
      {"slashes in blanks switch it off", "  ///  ", std::nullopt, std::nullopt, std::nullopt},
      {"three trailing slashes all go", "https://relay.test///", std::nullopt, "https://relay.test",
       std::nullopt},
      {"Unicode blanks are trimmed", "\u00a0https://relay.test/\u3000\n", std::nullopt,
       "https://relay.test", std::nullopt},
      {"a blank before a trailing slash stays", "https://relay.test /", std::nullopt,
       "https://relay.test ", std::nullopt},
      {"token trimmed", "https://relay.test", "  tok-1\t", "https://relay.test", "tok-1"},
      {"blank token is none", "https://relay.test", " \n ", "https://relay.test", std::nullopt},
  };
  for (const Case& c : cases) {
    AiEnv env(AiEnvValues{c.base_url, c.token, std::nullopt, std::nullopt});
    std::optional<RelayConfig> config = ai_service_config();
    ASSERT_EQ(config.has_value(), c.want_base.has_value()) << c.label;
    // With the relay off there is nothing more to compare, and the assertion above has settled
    // that this was wanted.
    if (!config) continue;
    EXPECT_EQ(config->base_url, *c.want_base) << c.label;
    // Optionals are compared, so a blank token has to come out as none and not as an empty string.
    EXPECT_EQ(config->token, c.want_token) << c.label;
  }
}

TEST(AiConfig, OpenAiSettingsFromTheEnvironment) {
  struct Case {
    std::optional<std::string> key;
    std::optional<std::string> model;
    std::optional<std::string> want_key;  // nullopt: the not-available failure
    std::string want_model;
  };
  // Both values are trimmed, but blanks mean different things: a blank key is a missing key and
  // fails, while a blank model falls back to the default one. A model without a key does not help.
  const Case cases[] = {
      {std::nullopt, "m", std::nullopt, ""},
      {"  \t", std::nullopt, std::nullopt, ""},
      {" sk-1 ", std::nullopt, "sk-1", "gpt-5.6-luna"},
      {"sk-1", "   ", "sk-1", "gpt-5.6-luna"},
      {"sk-1", "  model-x\n", "sk-1", "model-x"},
  };
  for (const Case& c : cases) {
    AiEnv env(AiEnvValues{"", std::nullopt, c.key, c.model});
    Result<OpenAiConfig> config = openai_config();
    ASSERT_EQ(config.ok(), c.want_key.has_value()) << c.key.value_or("<unset>");
    if (!config) {
      EXPECT_EQ(config.error_text(), "AI assistance is not available right now.");
      continue;
    }
    EXPECT_EQ(config->api_key, *c.want_key);
    EXPECT_EQ(config->model, c.want_model);
  }
}

// A reply that counts how often its body is read.
class CountingResponse : public HttpResponse {
 public:
  // A body of nullopt makes read_body() fail, like a connection that breaks after the status has
  // arrived.
  CountingResponse(int status, std::optional<std::string> body)
      : status_(status), body_(std::move(body)) {}
  int status() const override { return status_; }
  Result<std::string> read_body() override {
    // Counted before the check for a missing body, so a failed read counts as well.
    ++reads;
    if (!body_) return make_error("connection reset");
    return *body_;
  }
  int reads = 0;

 private:
  int status_;
  std::optional<std::string> body_;
};

TEST(AiStatus, PassesTwoHundredsUnreadAndDescribesTheRest) {
  struct Case {
    int status;
    std::optional<std::string> body;  // nullopt: the body breaks off
    std::optional<std::string> want;  // nullopt: passes
  };
  // 199 and 300 stand just outside the range that passes. A code without a known phrase, such as
  // 799, gets a fixed text in its place. An empty body leaves the message ending after the colon
  // and its blank, whereas a body that cannot be read is replaced by a fixed sentence, so the
  // status is reported either way.
  const Case cases[] = {
      {200, "{}", std::nullopt},
      {204, "", std::nullopt},
      {299, "x", std::nullopt},
      {199, "early", "AI request failed with 199 <unknown status code>: early"},
      {300, "", "AI request failed with 300 Multiple Choices: "},
      {404, "no such path", "AI request failed with 404 Not Found: no such path"},
      {429, "{\"error\":\"slow down\"}",
       "AI request failed with 429 Too Many Requests: {\"error\":\"slow down\"}"},
      {500, "", "AI request failed with 500 Internal Server Error: "},
      {401, std::nullopt,
       "AI request failed with 401 Unauthorized: OpenAI did not return an error body."},
      {799, "odd", "AI request failed with 799 <unknown status code>: odd"},
  };
  for (const Case& c : cases) {
    CountingResponse response(c.status, c.body);
    Status s = check_ai_status(response);
    ASSERT_EQ(s.ok(), !c.want.has_value()) << c.status;
    if (c.want) {
      EXPECT_EQ(s.error_text(), *c.want);
    } else {
      // A status that passes must leave the body alone, since reading it is the next step and has
      // its own error text.
      EXPECT_EQ(response.reads, 0) << c.status;
    }
  }
}

TEST(AiOutputText, FindsTheFirstTextOfTheReply) {
  struct Case {
    const char* reply;
    std::optional<std::string> want;
  };
  // A string in the top-level output_text wins, even an empty one. Null or a number there is
  // passed over and the search goes on through the parts of output in order. A part whose text is
  // no string can still give its output_text, as with the 3. In the longest case a bare string, a
  // content that is no array, a number and a part without text are all skipped before "third" is
  // found, and "fourth" is not reached.
  const Case cases[] = {
      {R"({"output_text":"direct","output":[{"content":[{"text":"later"}]}]})", "direct"},
      {R"({"output_text":""})", ""},
      {R"({"output_text":null,"output":[{"content":[{"text":"from output"}]}]})", "from output"},
      {R"({"output_text":7,"output":[{"content":[{"text":"from output"}]}]})", "from output"},
      {R"({"output":[{"content":[{"text":3,"output_text":"part text"}]}]})", "part text"},
      {R"({"output":["odd",{"content":"no"},{"content":[1,{"type":"x"},{"text":"third"}]},)"
       R"({"content":[{"text":"fourth"}]}]})",
       "third"},
      {R"({"output":[{"type":"reasoning"}]})", std::nullopt},
      {R"({"output":{"content":[{"text":"not an array"}]}})", std::nullopt},
      {R"({"id":"resp_1"})", std::nullopt},
      {R"(["output_text"])", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<json> value = json::parse(c.reply);
    ASSERT_TRUE(value.ok()) << c.reply;
    EXPECT_EQ(response_output_text(*value), c.want) << c.reply;
  }
}

TEST(AiOpenAiRequest, PostsTheKeyedBodyAndAnswersTheOutputText) {
  ScriptedTransport transport({reply(200, R"({"output_text":"the text"})")});
  // Zed is given last but has to be sent first, which shows that the body's order comes from
  // sorting and not from how it was built.
  const json body = {{"model", "m"}, {"input", json::array({1})}, {"Zed", true}};
  Result<std::string> text = send_openai_request(transport, {"sk-key", "m"}, body);
  ASSERT_TRUE(text.ok()) << text.error_text();
  EXPECT_EQ(*text, "the text");
  // Stops here if nothing was sent, as the lines below read posts[0].
  ASSERT_EQ(transport.posts.size(), 1u);
  EXPECT_EQ(transport.posts[0].url, "https://api.openai.com/v1/responses");
  EXPECT_EQ(transport.posts[0].bearer_token, "sk-key");
  // Keys in ascending byte order: upper case first.
  EXPECT_EQ(transport.posts[0].body, R"({"Zed":true,"input":[1],"model":"m"})");
}

TEST(AiOpenAiRequest, FailuresCarryTheirRoadsTexts) {
  // unreachable fails before there is a response at all. broken_body has a response whose default
  // status passes the check, so its failure comes only when the body is read.
  ScriptedTransport::Outcome unreachable;
  unreachable.reach_error = "Couldn't connect to server";
  ScriptedTransport::Outcome broken_body;
  broken_body.body = std::nullopt;
  struct Case {
    ScriptedTransport::Outcome outcome;
    std::string want;
  };
  // The cases follow the steps of a request: connect, status, body, JSON, text. A body that breaks
  // off and one that is not JSON share a prefix and differ in what follows it. Valid JSON without
  // any text is a failure too, not an empty answer.
  const Case cases[] = {
      {unreachable, "Could not reach OpenAI: Couldn't connect to server"},
      {reply(429, "busy"), "AI request failed with 429 Too Many Requests: busy"},
      {broken_body, "Could not read OpenAI response: the body broke off"},
      {reply(200, "<html>"), "Could not read OpenAI response: expected value at line 1 column 1"},
      {reply(200, R"({"output":[]})"), "OpenAI response did not include text output."},
  };
  for (const Case& c : cases) {
    ScriptedTransport transport({c.outcome});
    // An empty object is enough here, as the scripted outcome does not depend on what is sent.
    Result<std::string> text = send_openai_request(transport, {"sk-key", "m"}, json::object());
    ASSERT_FALSE(text.ok()) << c.want;
    EXPECT_EQ(text.error_text(), c.want);
  }
}

// ---- libcurl against a local server ----

CurlLimits test_limits() {
  // Generous, for the cases that are to succeed: a busy machine takes seconds to move a 4 MiB
  // body over the loopback.
  CurlLimits limits;
  limits.reply = std::chrono::seconds(30);
  limits.body = std::chrono::seconds(30);
  // Without this the test server could not be used: the last test in this file shows a transport
  // without it refusing plain HTTP even to the local machine.
  limits.allow_loopback_http = true;
  return limits;
}

TEST(AiCurlTransport, RelayRequestOverLoopbackHasTheNamedHeadersAndBody) {
  // The one scripted reply answers the requests of both cases.
  FakeHttpServer server({{200, R"({"extensions":["pdf"]})"}});
  CurlTransport transport(test_limits());
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> want_authorization;
  };
  // The blank inside the token is sent as it stands. Without a token the header must be missing
  // altogether, not present with an empty value.
  const Case cases[] = {{"tok 1", "Bearer tok 1"}, {std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    Result<std::string> body = relay_reply_body(transport, {server.base_url(), c.token},
                                                "/ai/search/interpret", R"({"description":"x"})");
    ASSERT_TRUE(body.ok()) << body.error_text();
    EXPECT_EQ(*body, R"({"extensions":["pdf"]})");
    // The server keeps the requests of earlier cases too, so the last one belongs to this case.
    const auto req = server.requests().back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/ai/search/interpret");
    EXPECT_EQ(req.body, R"({"description":"x"})");
    EXPECT_EQ(req.headers.at("content-type"), "application/json");
    // libcurl can add "Expect: 100-continue" to a POST by itself and hold back the body while it
    // waits for the server's go-ahead, so the header has to be suppressed.
    EXPECT_EQ(req.headers.count("expect"), 0u);
    if (c.want_authorization) {
      EXPECT_EQ(req.headers.at("authorization"), *c.want_authorization);
    } else {
      EXPECT_EQ(req.headers.count("authorization"), 0u);
    }
  }
}

TEST(AiCurlTransport, RelayFailuresByStepOverLoopback) {
  struct Case {
    ScriptedReply reply;
    // The whole text when exact is set. Otherwise only its start, because a description of the
    // transport failure follows, whose wording is not fixed here.
    std::string want_prefix;
    bool exact;
  };
  // A stall before the status means the service was not reached; a stall or cut after it is a read
  // failure. With 401 a broken body must not hide the status, so the code is kept and the partial
  // text is dropped. The object {"keywords":"a"} is 16 characters long, and the missing field is
  // noticed at its closing brace.
  const Case cases[] = {
      {{200, "", Mode::kStallBeforeStatus}, "Could not reach Quillo AI: ", false},
      {{200, "{\"exten", Mode::kStallInBody}, "Could not read Quillo AI response: ", false},
      {{200, "{\"exten", Mode::kCutBody}, "Could not read Quillo AI response: ", false},
      {{401, "partial", Mode::kStallInBody},
       "AI request failed with 401 Unauthorized: OpenAI did not return an error body.",
       true},
      {{401, "partial", Mode::kCutBody},
       "AI request failed with 401 Unauthorized: OpenAI did not return an error body.",
       true},
      {{500, ""}, "AI request failed with 500 Internal Server Error: ", true},
      {{429, "too many"}, "AI request failed with 429 Too Many Requests: too many", true},
      {{200, "<html><body>hi</body></html>"},
       "Could not read Quillo AI response: expected value at line 1 column 1",
       true},
      {{200, R"({"keywords":"a"})"},
       "Could not read Quillo AI response: missing field `extensions` at line 1 column 16",
       true},
  };
  for (const Case& c : cases) {
    FakeHttpServer server({c.reply});
    // A stalled server never answers, so a short limit runs out however busy the machine is;
    // the generous one would make each stall wait its full 30 seconds.
    CurlLimits limits = test_limits();
    if (c.reply.mode == Mode::kStallBeforeStatus || c.reply.mode == Mode::kStallInBody) {
      limits.reply = limits.body = std::chrono::seconds(1);
    }
    CurlTransport transport(limits);
    // Unlike relay_reply_body(), this call also decodes the body into the given type, which is
    // what lets the HTML and missing-field cases fail.
    Result<SearchInterpretation> got =
        send_relay_request(transport, {server.base_url(), "tok"}, "/ai/search/interpret", "{}",
                           search_interpretation_type());
    ASSERT_FALSE(got.ok()) << c.want_prefix;
    if (c.exact) {
      EXPECT_EQ(got.error_text(), c.want_prefix);
    } else {
      // Searching backwards from position 0 can match only at the start, so this is a starts-with
      // check.
      EXPECT_EQ(got.error_text().rfind(c.want_prefix, 0), 0u) << got.error_text();
      // The prefix alone would tell the user the step but not the cause.
      EXPECT_GT(got.error_text().size(), c.want_prefix.size()) << "no description";
    }
  }
}

// A reply body is read up to the size limit and no further: a larger one, success or error
// reply, ends with the road's read failure instead of growing in memory.
TEST(AiCurlTransport, ReplyBodiesPastTheSizeLimitAreNotRead) {
  // The letters are not JSON, but relay_reply_body() hands the body back undecoded, so size alone
  // decides these cases.
  const std::string at_limit(kMaxReplyBodyBytes, 'a');
  const std::string past_limit(kMaxReplyBodyBytes + 1, 'a');
  struct Case {
    const char* label;
    ScriptedReply reply;
    std::optional<size_t> want_size;  // nullopt: fails with want_error
    std::string want_error;
  };
  // 4194304 bytes still pass and 4194305 fail, which pins the comparison at the edge. In a 500
  // reply of twice the limit, the read failure turns into the fixed sentence, so the status is
  // still reported.
  const Case cases[] = {
      {"exactly the limit", {200, at_limit}, kMaxReplyBodyBytes, ""},
      {"one byte more",
       {200, past_limit},
       std::nullopt,
       "Could not read Quillo AI response: the reply body is larger than 4194304 bytes"},
      {"an error body past the limit",
       {500, past_limit + past_limit},
       std::nullopt,
       "AI request failed with 500 Internal Server Error: OpenAI did not return an error body."},
  };
  for (const Case& c : cases) {
    FakeHttpServer server({c.reply});
    CurlTransport transport(test_limits());
    Result<std::string> body =
        relay_reply_body(transport, {server.base_url(), "tok"}, "/ai/x", "{}");
    if (c.want_size) {
      ASSERT_TRUE(body.ok()) << c.label << ": " << body.error_text();
      EXPECT_EQ(body->size(), *c.want_size) << c.label;
    } else {
      ASSERT_FALSE(body.ok()) << c.label;
      EXPECT_EQ(body.error_text(), c.want_error) << c.label;
    }
  }
}

TEST(AiCurlTransport, ClosedPortCannotBeReached) {
  // The port comes from a server that is gone by the end of the block, so nothing should be
  // listening on it. A fixed number might be in use by another program.
  int port = 0;
  {
    FakeHttpServer gone({{200, "{}"}});
    port = gone.port();
  }
  CurlTransport transport(test_limits());
  Result<std::string> body = relay_reply_body(
      transport, {"http://127.0.0.1:" + std::to_string(port), "tok"}, "/ai/x", "{}");
  ASSERT_FALSE(body.ok());
  // Only the road's prefix is checked, since the rest is the transport's own wording.
  EXPECT_EQ(body.error_text().rfind("Could not reach Quillo AI: ", 0), 0u) << body.error_text();
}

TEST(AiCurlTransport, TheProgramsTransportNeverSendsATokenOverPlainHttp) {
  FakeHttpServer server({{200, R"({"extensions":[]})"}});
  // default_transport() carries the program's limits and not test_limits(), so plain HTTP is
  // refused even to this machine.
  Result<std::string> body =
      relay_reply_body(default_transport(), {server.base_url(), "tok-SECRET-1"}, "/ai/x", "{}");
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error_text().rfind("Could not reach Quillo AI: ", 0), 0u) << body.error_text();
  // Error texts are passed on to the caller, so the token must not be in them. Looking for a piece
  // of it also finds a shortened form.
  EXPECT_EQ(body.error_text().find("SECRET"), std::string::npos);
  // The refusal has to come before anything is sent. An error alone would not prove that, as a
  // request could have gone out and then failed.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quillo::ai
