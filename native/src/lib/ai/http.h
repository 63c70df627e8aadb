// The blocking HTTP POST that the AI client sends, behind an interface so tests can answer it.
//
// A request is a JSON body posted with `content-type: application/json` and, when a token is
// given, `authorization: Bearer <token>`; no other header is set by the program. post() returns
// once the reply's status and headers have arrived; the body is read afterwards, on demand, so a
// caller can judge the status first. Failures carry the client's own description, which never
// holds the token or the body.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/platform/result.h"

namespace quillo::ai {

struct HttpPost {
  std::string url;
  std::string body;                         // compact JSON
  std::optional<std::string> bearer_token;  // sent as "Bearer <token>" when present
};

class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  // The HTTP status code of the final reply (never an interim 1xx).
  virtual int status() const = 0;
  // Reads the whole body. Fails with the client's description when the body breaks off, the
  // connection fails, the body's time limit runs out or the body grows past the size limit.
  // Call at most once.
  virtual Result<std::string> read_body() = 0;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends `post` and waits for the status and headers. Fails with the client's description
  // when the address is not usable, the connection or TLS fails, or the time limit runs out.
  virtual Result<std::unique_ptr<HttpResponse>> post(const HttpPost& post) = 0;
};

// A reply body beyond this is no answer the program asked for; reading stops there.
inline constexpr size_t kMaxReplyBodyBytes = size_t{4} << 20;

struct CurlLimits {
  // Name lookup, connection, sending and waiting for the status and headers.
  std::chrono::milliseconds reply = std::chrono::seconds(30);
  // Reading the body, counted from the call to read_body().
  std::chrono::milliseconds body = std::chrono::seconds(30);
  // The most bytes of body kept; more fails the read.
  size_t max_body_bytes = kMaxReplyBodyBytes;
  // Tests only: lets plain HTTP reach 127.0.0.1. Otherwise only HTTPS is spoken, so a bearer
  // token never travels in the clear.
  bool allow_loopback_http = false;
};

// The platform's HTTP exchange behind HttpTransport: a new easy handle per request (no
// connection, cookie or setting carries over), curl's defaults for redirects, proxies and
// certificate checks.
class CurlTransport : public HttpTransport {
 public:
  explicit CurlTransport(CurlLimits limits = {}) : limits_(limits) {}
  Result<std::unique_ptr<HttpResponse>> post(const HttpPost& post) override;

 private:
  CurlLimits limits_;
};

// The transport the program uses: CurlTransport with the 30 s limits and the 4 MiB body,
// HTTPS only.
HttpTransport& default_transport();

}  // namespace quillo::ai
