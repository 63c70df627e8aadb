// One HTTP request through libcurl, with the limits its caller sets. The AI client and the
// updater each keep their own policy (schemes, headers, limits, messages) on top of this.
//
// An exchange is driven step by step, so the wait for the status and headers and the reading of
// the body each have their own time limit; a caller can judge the status before it reads the
// body. Failures are reported by kind, with libcurl's texts, and each caller words them itself.
// A new easy handle serves each request: no connection, cookie or setting carries over.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillo::platform {

struct HttpLimits {
  // Name lookup and connection, TLS included; libcurl's default when unset.
  std::optional<std::chrono::seconds> connect;
  // From the start until the final reply's status and headers have arrived; none when unset.
  std::optional<std::chrono::milliseconds> reply;
  // Reading the body, counted from the call to read_body(); none when unset.
  std::optional<std::chrono::milliseconds> body;
  // The transfer fails once it has moved fewer than stall_bytes_per_second for stall_seconds in
  // a row; 0 seconds means no such check.
  long stall_bytes_per_second = 0;
  long stall_seconds = 0;
  // The most bytes of body kept; more ends the transfer.
  std::size_t max_body_bytes = std::numeric_limits<std::size_t>::max();
};

struct HttpRequest {
  std::string url;
  // Header lines ("name: value") sent as they stand; "name:" removes one libcurl would add.
  std::vector<std::string> headers;
  // POSTed when present; otherwise the request is a GET.
  std::optional<std::string> body;
  // The schemes libcurl may speak, for the address and for redirects ("https", "http,https").
  std::string protocols = "https";
  std::string redirect_protocols = "https";
  // Redirects are followed up to this many times; when unset a redirect is itself the reply.
  std::optional<long> max_redirects;
  // Sent as the user-agent header when not empty.
  std::string user_agent;
  HttpLimits limits;
};

enum class HttpFailure {
  kSetup,         // libcurl could not set up the request
  kClient,        // libcurl's transfer loop failed
  kReplyTimeout,  // the reply limit ran out before the status and headers
  kBodyTimeout,   // the body limit ran out
  kTooLarge,      // the body grew past max_body_bytes
  kTransfer,      // libcurl ended the transfer with an error (connection, TLS, stall, cut body)
};

struct HttpError {
  HttpFailure failure;
  std::string reason;  // libcurl's text for its failure code; empty for the program's own kinds
  std::string detail;  // libcurl's message about this transfer; often empty
};

class HttpExchange {
 public:
  explicit HttpExchange(HttpRequest request);
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // Sends the request and waits until the final reply's status and headers have arrived (an
  // interim 1xx reply and a redirect being followed are skipped) or the transfer ended. A
  // transfer that ended cleanly without a reply is no failure here: status() stays 0.
  std::optional<HttpError> start();

  // The final reply's status code; 0 before one arrived.
  int status() const;

  // Reads the rest of the body, then body() holds it. Call once, after start() succeeded.
  std::optional<HttpError> read_body();
  std::string& body();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

struct UrlParts {
  std::string scheme;  // lower case, as libcurl normalises it
  std::string host;
};
// The scheme and host of `url` as libcurl reads it; a part that cannot be read stays empty.
UrlParts url_parts(const std::string& url);

// "404 Not Found", "429 Too Many Requests"; a code without a standard reason phrase gives
// "<code> <unknown status code>".
std::string status_text(int code);

}  // namespace quillo::platform
