/*
 * Runs HTTP exchanges against a scripted server on the local machine and checks what was sent,
 * what came back and how failures are classed. An exchange goes in two steps: start() obtains the
 * reply's status, then read_body() fetches the body, and the second step is taken only if the
 * first reported no failure. Most tests build their request with one helper and then change the
 * field under test. The last test covers the text helpers, which need no server.
 */
#include "lib/platform/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http_server.h"

namespace quillo::platform {
namespace {

using quillo::testing::FakeHttpServer;
using quillo::testing::ScriptedReply;
using Mode = ScriptedReply::Mode;

HttpRequest loopback_get(const FakeHttpServer& server, const std::string& path) {
  HttpRequest request;
  request.url = server.base_url() + path;
  request.protocols = "http";
  request.redirect_protocols = "http";
  // Generous: only a server that never answers reaches them.
  request.limits.reply = std::chrono::seconds(20);
  request.limits.body = std::chrono::seconds(20);
  return request;
}

// An empty failure means the exchange succeeded. Expected outcomes that name a failure leave
// status and body at their defaults, and the redirect test does not compare them.
struct Outcome {
  std::optional<HttpFailure> failure;
  int status = 0;
  std::string body{};
};

Outcome exchange(HttpRequest request) {
  HttpExchange exchange(std::move(request));
  std::optional<HttpError> failed = exchange.start();
  if (!failed) failed = exchange.read_body();
  // The status is kept on failure, but the body is answered as empty, so a partly received one is
  // never passed on.
  if (failed) return {failed->failure, exchange.status(), ""};
  return {std::nullopt, exchange.status(), exchange.body()};
}

// Redirects are answers unless the caller follows them; followed, the status and body are
// those of the reply they lead to, within the caller's count.
TEST(HttpExchange, RedirectsAreFollowedOnlyWhenAskedAndOnlyAsFarAsAllowed) {
  const ScriptedReply moved{301, "moved", Mode::kNormal, {"Location: /next"}};
  const ScriptedReply landed{200, "landed"};
  struct Case {
    const char* name;
    std::vector<ScriptedReply> replies;
    std::optional<long> max_redirects;
    Outcome want;
    size_t want_requests;
  };
  // The limit counts redirects, not requests: with a limit of 1, /first leads to /next, and the
  // second redirect found there fails the exchange after 2 requests. With a limit of 2 the same
  // script succeeds after 3. A 304 is in the 3xx range but names no location, so it is an answer
  // even when following is on.
  const Case cases[] = {
      {"not followed", {moved, landed}, std::nullopt, {std::nullopt, 301, "moved"}, 1},
      {"followed", {moved, landed}, 5, {std::nullopt, 200, "landed"}, 2},
      {"followed twice", {moved, moved, landed}, 2, {std::nullopt, 200, "landed"}, 3},
      {"one too many", {moved, moved, landed}, 1, {HttpFailure::kTransfer}, 2},
      {"no place to go", {{304, ""}, landed}, 5, {std::nullopt, 304, ""}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so that its replies start from the first and its request list
    // holds this case alone.
    FakeHttpServer server(c.replies);
    HttpRequest request = loopback_get(server, "/first");
    request.max_redirects = c.max_redirects;
    const Outcome got = exchange(request);
    EXPECT_EQ(got.failure, c.want.failure);
    if (!c.want.failure) {
      EXPECT_EQ(got.status, c.want.status);
      EXPECT_EQ(got.body, c.want.body);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.want_requests);
    EXPECT_EQ(requests.back().target, c.want_requests == 1 ? "/first" : "/next");
  }
}

TEST(HttpExchange, SendsTheMethodHeadersAndBodyAsked) {
  // One server and one scripted reply serve both cases, which is why each case looks at the latest
  // request only.
  FakeHttpServer server({{200, "{}"}});
  struct Case {
    std::optional<std::string> body;
    std::string user_agent;
    const char* want_method;
  };
  // The presence of a body chooses the method: none gives GET, some gives POST. An empty user
  // agent means the header is not sent at all, as opposed to sent empty.
  const Case cases[] = {{std::nullopt, "Quillo-test", "GET"}, {R"({"a":1})", "", "POST"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_method);
    HttpRequest request = loopback_get(server, "/x");
    request.body = c.body;
    request.user_agent = c.user_agent;
    // A header name with a colon and no value removes that header from the request, so the server
    // must not see an Accept.
    request.headers = {"x-one: 1", "Accept:"};
    ASSERT_EQ(exchange(request).failure, std::nullopt);
    const auto req = server.requests().back();
    EXPECT_EQ(req.method, c.want_method);
    EXPECT_EQ(req.body, c.body.value_or(""));
    EXPECT_EQ(req.headers.at("x-one"), "1");
    EXPECT_EQ(req.headers.count("accept"), 0u);
    if (c.user_agent.empty()) {
      EXPECT_EQ(req.headers.count("user-agent"), 0u);
    } else {
      EXPECT_EQ(req.headers.at("user-agent"), c.user_agent);
    }
  }
}

TEST(HttpExchange, FailuresComeByKind) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    size_t max_body_bytes;
    std::string protocols;
    std::optional<HttpFailure> want;
  };
  // The size limit is inclusive: 4 bytes pass a limit of 4 and 5 do not. A body that ends early is
  // a failure, not a short success. The two timeouts are told apart by where the server stops,
  // before the status or within the body.
  const Case cases[] = {
      {"body at the limit", {200, "1234"}, 4, "http", std::nullopt},
      {"body past the limit", {200, "12345"}, 4, "http", HttpFailure::kTooLarge},
      {"body cut short", {200, "12", Mode::kCutBody}, 1000, "http", HttpFailure::kTransfer},
      {"scheme not allowed", {200, "{}"}, 1000, "https", HttpFailure::kTransfer},
      {"no status", {200, "", Mode::kStallBeforeStatus}, 1000, "http", HttpFailure::kReplyTimeout},
      {"body stalls", {200, "12", Mode::kStallInBody}, 1000, "http", HttpFailure::kBodyTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server({c.reply});
    HttpRequest request = loopback_get(server, "/x");
    request.protocols = c.protocols;
    request.limits.max_body_bytes = c.max_body_bytes;
    // The stalling server never goes on, so these limits only decide how long the case takes.
    request.limits.reply = std::chrono::milliseconds(300);
    request.limits.body = std::chrono::milliseconds(300);
    // The steps are run here directly because the shared helper drops the failure's reason, which
    // is checked below.
    HttpExchange exchange(std::move(request));
    std::optional<HttpError> failed = exchange.start();
    if (!failed) failed = exchange.read_body();
    EXPECT_EQ(failed ? std::optional(failed->failure) : std::nullopt, c.want);
    // This kind covers different causes, here a cut body and a refused scheme, so its reason text
    // is needed to tell them apart.
    if (failed && failed->failure == HttpFailure::kTransfer) {
      EXPECT_FALSE(failed->reason.empty());
    }
  }
}

TEST(HttpText, StatusTextAndUrlParts) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  // The scheme is lowered, the host keeps its case and loses its port. Text that is not a URL
  // gives an empty scheme instead of an error.
  const UrlParts parts = url_parts("HTTPS://Example.org:8443/a?b");
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_EQ(parts.host, "Example.org");
  EXPECT_EQ(url_parts("not a url").scheme, "");
}

}  // namespace
}  // namespace quillo::platform
