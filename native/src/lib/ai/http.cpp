/*
 * Posts JSON over the platform's HTTP exchange and hands the reply back in two stages. post()
 * builds the request, starts the exchange and checks that a status arrived. The started exchange
 * then moves into the returned CurlResponse, which reads the body when asked. Failures at either
 * stage go through describe(), so callers see a text and never the error kind.
 */
#include "lib/ai/http.h"

#include <utility>

#include "lib/platform/http.h"

namespace quillo::ai {
namespace {

using platform::HttpError;
using platform::HttpFailure;

// The client's own description of a failed step; it never holds the token or the body.
std::string describe(const HttpError& error, std::size_t max_body_bytes) {
  switch (error.failure) {
    case HttpFailure::kSetup:
      return "could not set up the HTTP client";
    case HttpFailure::kClient:
      return "the HTTP client failed";
    case HttpFailure::kReplyTimeout:
      return "no reply arrived within the time limit";
    case HttpFailure::kBodyTimeout:
      return "the reply body did not arrive within the time limit";
    case HttpFailure::kTooLarge:
      return "the reply body is larger than " + std::to_string(max_body_bytes) + " bytes";
    case HttpFailure::kTransfer:
      break;
  }
  // kTransfer leaves the switch to take its wording from the error itself: "reason (detail)", or
  // the reason alone when the detail is empty.
  std::string text = error.reason;
  if (!error.detail.empty()) text += " (" + error.detail + ")";
  return text;
}

class CurlResponse : public HttpResponse {
 public:
  CurlResponse(std::unique_ptr<platform::HttpExchange> exchange, std::size_t max_body_bytes)
      : exchange_(std::move(exchange)), max_body_bytes_(max_body_bytes) {}

  int status() const override { return exchange_->status(); }

  Result<std::string> read_body() override {
    if (std::optional<HttpError> failed = exchange_->read_body()) {
      return make_error(describe(*failed, max_body_bytes_));
    }
    // Moves the text out of the exchange instead of copying it, so a second call could not count
    // on finding it.
    return std::move(exchange_->body());
  }

 private:
  std::unique_ptr<platform::HttpExchange> exchange_;
  std::size_t max_body_bytes_;
};

}  // namespace

Result<std::unique_ptr<HttpResponse>> CurlTransport::post(const HttpPost& post) {
  platform::HttpRequest request;
  request.url = post.url;
  request.headers = {"content-type: application/json",
                     // Without this curl would add "Expect: 100-continue" to larger bodies and
                     // stall on servers that never answer it.
                     "Expect:"};
  if (post.bearer_token) request.headers.push_back("authorization: Bearer " + *post.bearer_token);
  request.body = post.body;
  const bool http_ok =
      limits_.allow_loopback_http && platform::url_parts(post.url).host == "127.0.0.1";
  request.protocols = http_ok ? "http,https" : "https";
  request.redirect_protocols = "https";
  request.limits.reply = limits_.reply;
  request.limits.body = limits_.body;
  request.limits.max_body_bytes = limits_.max_body_bytes;

  auto exchange = std::make_unique<platform::HttpExchange>(std::move(request));
  if (std::optional<HttpError> failed = exchange->start()) {
    return make_error(describe(*failed, limits_.max_body_bytes));
  }
  // A start without an error can still leave status 0, which must be caught before the exchange
  // moves into the response.
  if (exchange->status() == 0) return make_error("the connection ended without a reply");
  return std::unique_ptr<HttpResponse>(
      std::make_unique<CurlResponse>(std::move(exchange), limits_.max_body_bytes));
}

HttpTransport& default_transport() {
  static CurlTransport transport;
  return transport;
}

}  // namespace quillo::ai
