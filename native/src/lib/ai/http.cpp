#include "lib/ai/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

namespace quillo::ai {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool is_loopback_url(const std::string& url) { return url_parts(url).host == "127.0.0.1"; }

// One transfer driven step by step through a multi handle, so the wait for the headers and the
// reading of the body each get their own time limit.
class CurlResponse : public HttpResponse {
 public:
  explicit CurlResponse(CurlLimits limits) : limits_(limits) {}

  Status start(const HttpPost& post) {
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_) return make_error("could not set up the HTTP client");
    curl_slist* list = curl_slist_append(nullptr, "content-type: application/json");
    // Without this curl would add "Expect: 100-continue" to larger bodies and stall on servers
    // that never answer it.
    if (list != nullptr) list = curl_slist_append(list, "Expect:");
    if (list != nullptr && post.bearer_token) {
      const std::string auth = "authorization: Bearer " + *post.bearer_token;
      list = curl_slist_append(list, auth.c_str());
    }
    if (list == nullptr) return make_error("could not set up the HTTP client");
    headers_.reset(list);

    CURL* e = easy_.get();
    const bool http_ok = limits_.allow_loopback_http && is_loopback_url(post.url);
    curl_easy_setopt(e, CURLOPT_URL, post.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, http_ok ? "http,https" : "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, post.body.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_.data());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlResponse::on_data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    if (curl_multi_add_handle(multi_.get(), e) != CURLM_OK) {
      return make_error("could not set up the HTTP client");
    }
    added_ = true;

    Status driven = drive([this] { return headers_done_; }, limits_.reply,
                          "no reply arrived within the time limit");
    if (headers_done_) return Status();
    if (!driven) return driven;
    if (result_ != CURLE_OK) return make_error(curl_description());
    return make_error("the connection ended without a reply");
  }

  ~CurlResponse() override {
    if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
  }

  int status() const override { return status_; }

  Result<std::string> read_body() override {
    Status driven = drive([this] { return finished_; }, limits_.body,
                          "the reply body did not arrive within the time limit");
    if (!driven) return driven.error();
    if (too_large_) {
      return make_error("the reply body is larger than " + std::to_string(limits_.max_body_bytes) +
                        " bytes");
    }
    if (result_ != CURLE_OK) return make_error(curl_description());
    return std::move(body_);
  }

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlResponse*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(self->easy_.get(), CURLINFO_RESPONSE_CODE, &code);
      // An interim 1xx reply is followed by the real one.
      if (code >= 200) {
        self->status_ = static_cast<int>(code);
        self->headers_done_ = true;
      }
    }
    return n;
  }

  static size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlResponse*>(user);
    const size_t n = size * count;
    if (n > self->limits_.max_body_bytes - self->body_.size()) {
      // Returning less than was given makes curl end the transfer with a write error.
      self->too_large_ = true;
      self->body_.clear();
      return 0;
    }
    self->body_.append(data, n);
    return n;
  }

  template <class Done>
  Status drive(Done done, std::chrono::milliseconds limit, const char* timeout_text) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done() && !finished_) {
      int running = 0;
      if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
        return make_error("the HTTP client failed");
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          finished_ = true;
          result_ = msg->data.result;
        }
      }
      if (done() || finished_) break;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return make_error(timeout_text);
      const int wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000));
      curl_multi_poll(multi_.get(), nullptr, 0, wait_ms, nullptr);
    }
    return Status();
  }

  std::string curl_description() const {
    std::string text = curl_easy_strerror(result_);
    if (error_buffer_[0] != '\0') text += std::string(" (") + error_buffer_.data() + ")";
    return text;
  }

  CurlLimits limits_;
  std::unique_ptr<CURL, CurlDeleter> easy_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<curl_slist, SlistDeleter> headers_;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
  bool added_ = false;
  bool headers_done_ = false;
  bool finished_ = false;
  bool too_large_ = false;
  CURLcode result_ = CURLE_OK;
  int status_ = 0;
  std::string body_;
};

struct Reason {
  int code;
  const char* phrase;
};

constexpr std::array kReasons = {
    Reason{100, "Continue"},
    Reason{101, "Switching Protocols"},
    Reason{102, "Processing"},
    Reason{103, "Early Hints"},
    Reason{200, "OK"},
    Reason{201, "Created"},
    Reason{202, "Accepted"},
    Reason{203, "Non-Authoritative Information"},
    Reason{204, "No Content"},
    Reason{205, "Reset Content"},
    Reason{206, "Partial Content"},
    Reason{207, "Multi-Status"},
    Reason{208, "Already Reported"},
    Reason{226, "IM Used"},
    Reason{300, "Multiple Choices"},
    Reason{301, "Moved Permanently"},
    Reason{302, "Found"},
    Reason{303, "See Other"},
    Reason{304, "Not Modified"},
    Reason{305, "Use Proxy"},
    Reason{307, "Temporary Redirect"},
    Reason{308, "Permanent Redirect"},
    Reason{400, "Bad Request"},
    Reason{401, "Unauthorized"},
    Reason{402, "Payment Required"},
    Reason{403, "Forbidden"},
    Reason{404, "Not Found"},
    Reason{405, "Method Not Allowed"},
    Reason{406, "Not Acceptable"},
    Reason{407, "Proxy Authentication Required"},
    Reason{408, "Request Timeout"},
    Reason{409, "Conflict"},
    Reason{410, "Gone"},
    Reason{411, "Length Required"},
    Reason{412, "Precondition Failed"},
    Reason{413, "Payload Too Large"},
    Reason{414, "URI Too Long"},
    Reason{415, "Unsupported Media Type"},
    Reason{416, "Range Not Satisfiable"},
    Reason{417, "Expectation Failed"},
    Reason{418, "I'm a teapot"},
    Reason{421, "Misdirected Request"},
    Reason{422, "Unprocessable Entity"},
    Reason{423, "Locked"},
    Reason{424, "Failed Dependency"},
    Reason{425, "Too Early"},
    Reason{426, "Upgrade Required"},
    Reason{428, "Precondition Required"},
    Reason{429, "Too Many Requests"},
    Reason{431, "Request Header Fields Too Large"},
    Reason{451, "Unavailable For Legal Reasons"},
    Reason{500, "Internal Server Error"},
    Reason{501, "Not Implemented"},
    Reason{502, "Bad Gateway"},
    Reason{503, "Service Unavailable"},
    Reason{504, "Gateway Timeout"},
    Reason{505, "HTTP Version Not Supported"},
    Reason{506, "Variant Also Negotiates"},
    Reason{507, "Insufficient Storage"},
    Reason{508, "Loop Detected"},
    Reason{510, "Not Extended"},
    Reason{511, "Network Authentication Required"},
};

}  // namespace

void ensure_http_client() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

UrlParts url_parts(const std::string& url) {
  UrlParts parts;
  CURLU* u = curl_url();
  if (u == nullptr) return parts;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
      parts.scheme = part;
      curl_free(part);
    }
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      parts.host = part;
      curl_free(part);
    }
  }
  curl_url_cleanup(u);
  return parts;
}

Result<std::unique_ptr<HttpResponse>> CurlTransport::post(const HttpPost& post) {
  ensure_http_client();
  auto response = std::make_unique<CurlResponse>(limits_);
  if (Status started = response->start(post); !started) return started.error();
  return std::unique_ptr<HttpResponse>(std::move(response));
}

HttpTransport& default_transport() {
  static CurlTransport transport;
  return transport;
}

std::string status_text(int code) {
  for (const Reason& r : kReasons) {
    if (r.code == code) return std::to_string(code) + " " + r.phrase;
  }
  return std::to_string(code) + " <unknown status code>";
}

}  // namespace quillo::ai
