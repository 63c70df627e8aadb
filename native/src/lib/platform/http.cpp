/*
 * Runs one HTTP transfer on a libcurl easy handle attached to a multi handle of its own, and reads
 * URLs and status codes for callers. start() sets the options and calls drive() until on_header()
 * has seen the final header block; read_body() calls drive() again until the transfer ends.
 * Libcurl calls on_header() and on_data() from within curl_multi_perform(), on the thread that is
 * driving, so the flags and body they share with drive() take no lock. Body bytes that come in
 * together with the headers are already in body_ when start() returns.
 */
#include "lib/platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>
#include <utility>

#include "lib/platform/unicode.h"

namespace quillo::platform {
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

// Readies libcurl once per process, before its first handle or URL.
void ensure_http_client() {
  // Threads that arrive during the first call wait until the initialisation has returned.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A failure found by this code has no libcurl text, so both strings stay empty.
HttpError own_failure(HttpFailure failure) { return HttpError{failure, "", ""}; }

// Only `text` is lowered, so `prefix` must be given in lower case: "Location: /a" matches
// "location:".
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && to_ascii_lower(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

// One transfer driven through a multi handle, so that each phase can stop at its own deadline.
class HttpExchange::Impl {
 public:
  explicit Impl(HttpRequest request) : request_(std::move(request)) {}

  // The easy handle has to leave the multi handle before either is cleaned up, so this runs ahead
  // of the members' own destructors. added_ stays false when start() gave up early, and then there
  // is nothing to detach.
  ~Impl() {
    if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
  }

  std::optional<HttpError> start() {
    ensure_http_client();
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_) return own_failure(HttpFailure::kSetup);
    curl_slist* list = nullptr;
    for (const std::string& line : request_.headers) {
      // A failed append returns null and leaves the old list alone, so the result goes into its
      // own variable and the old list can still be freed.
      curl_slist* longer = curl_slist_append(list, line.c_str());
      if (longer == nullptr) {
        curl_slist_free_all(list);
        return own_failure(HttpFailure::kSetup);
      }
      list = longer;
    }
    // Libcurl uses the list without copying it, so headers_ keeps it for as long as the transfer
    // may run.
    headers_.reset(list);

    CURL* e = easy_.get();
    const HttpLimits& limits = request_.limits;
    curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, request_.protocols.c_str());
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, request_.redirect_protocols.c_str());
    if (request_.max_redirects) {
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, *request_.max_redirects);
    }
    if (limits.connect) {
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect->count()));
    }
    if (limits.stall_seconds > 0) {
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, limits.stall_bytes_per_second);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
    }
    // Stops libcurl from using signals for its timeouts, which does not work in a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (!request_.user_agent.empty()) {
      curl_easy_setopt(e, CURLOPT_USERAGENT, request_.user_agent.c_str());
    }
    if (request_.body) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // The size must be set before COPYPOSTFIELDS, which copies that many bytes; without it the
      // body would end at its first zero byte.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request_.body->size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request_.body->c_str());
    }
    if (headers_) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get());
    // Libcurl keeps this pointer and the `this` pointers below, so the Impl must not move while
    // the handle exists; HttpExchange holds it on the heap.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_.data());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    if (curl_multi_add_handle(multi_.get(), e) != CURLM_OK) {
      return own_failure(HttpFailure::kSetup);
    }
    added_ = true;

    std::optional<HttpError> driven =
        drive([this] { return headers_done_; }, limits.reply, HttpFailure::kReplyTimeout);
    // Headers win over an error from the same round. If the connection breaks just after them, the
    // caller still gets the status, and read_body() reports the failure from the stored result_.
    if (headers_done_) return std::nullopt;
    if (driven) return driven;
    if (result_ != CURLE_OK) return curl_failure();
    return std::nullopt;
  }

  int status() const { return status_; }

  // A short reply may have arrived whole during start(); finished_ is then already set and drive()
  // returns at once, whatever the limit.
  std::optional<HttpError> read_body() {
    std::optional<HttpError> driven =
        drive([this] { return finished_; }, request_.limits.body, HttpFailure::kBodyTimeout);
    if (driven) return driven;
    // Tested before result_, because stopping in on_data() also leaves a write error there, which
    // would hide the real cause.
    if (too_large_) return own_failure(HttpFailure::kTooLarge);
    if (result_ != CURLE_OK) return curl_failure();
    return std::nullopt;
  }

  std::string& body() { return body_; }

 private:
  // Gets one header line per call, the status line and the blank line that closes a block
  // included. The decision is made at the blank line, once it is known whether the block held a
  // Location.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      // Each status line opens a new block, so a Location from an earlier reply must not count for
      // this one.
      self->location_seen_ = false;
    } else if (starts_with_ignoring_case(line, "location:")) {
      self->location_seen_ = true;
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(self->easy_.get(), CURLINFO_RESPONSE_CODE, &code);
      // An interim 1xx reply is followed by the real one, and so is a redirect being followed
      // (libcurl passes on none of its body).
      const bool followed =
          self->request_.max_redirects && code >= 300 && code < 400 && self->location_seen_;
      // With redirects on, a 302 with a Location is passed over and the 200 after it is taken,
      // while a 304 without one is final. Past the redirect limit no block is final, and start()
      // returns libcurl's error.
      if (code >= 200 && !followed) {
        self->status_ = static_cast<int>(code);
        self->headers_done_ = true;
      }
    }
    return n;
  }

  static size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    // Compares with the room left, since adding the sizes could overflow. on_data() never lets
    // body_ outgrow the limit, so the subtraction does not wrap. With a limit of 10 and 8 bytes
    // held, 2 more are kept and 3 end the transfer.
    if (n > self->request_.limits.max_body_bytes - self->body_.size()) {
      // Returning less than was given makes curl end the transfer with a write error.
      self->too_large_ = true;
      self->body_.clear();
      return 0;
    }
    self->body_.append(data, n);
    return n;
  }

  // Alternates between letting libcurl work and waiting for its sockets until done() holds, the
  // transfer ends or `limit`, counted from this call, runs out. An empty return does not mean
  // success: the transfer's own error is left in result_ for the caller to check.
  template <class Done>
  std::optional<HttpError> drive(Done done, std::optional<std::chrono::milliseconds> limit,
                                 HttpFailure timeout) {
    const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    while (!done() && !finished_) {
      int running = 0;
      if (CURLMcode rc = curl_multi_perform(multi_.get(), &running); rc != CURLM_OK) {
        return HttpError{HttpFailure::kClient, curl_multi_strerror(rc), ""};
      }
      int queued = 0;
      // curl_multi_perform() returns CURLM_OK even when the transfer failed; its outcome appears
      // only in this queue.
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          finished_ = true;
          result_ = msg->data.result;
        }
      }
      // Comes before the clock is read, so a reply completed in this round counts even if the
      // deadline has just passed.
      if (done() || finished_) break;
      long long wait_ms = 1000;
      if (limit) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return own_failure(timeout);
        // Waits for the time left but at most a second: 2500 ms left gives 1000, 300 left gives
        // 300. Less than one whole millisecond has already counted as run out.
        wait_ms = std::min<long long>(left.count(), wait_ms);
      }
      curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
    return std::nullopt;
  }

  // Needs result_ from a finished transfer. The buffer starts zeroed, so the detail is empty when
  // libcurl wrote no message.
  HttpError curl_failure() const {
    return HttpError{HttpFailure::kTransfer, curl_easy_strerror(result_), error_buffer_.data()};
  }

  HttpRequest request_;
  std::unique_ptr<CURL, CurlDeleter> easy_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<curl_slist, SlistDeleter> headers_;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
  bool added_ = false;
  bool location_seen_ = false;
  bool headers_done_ = false;
  // Set by drive() when libcurl reports the end, good or bad; result_ says nothing before that.
  bool finished_ = false;
  bool too_large_ = false;
  CURLcode result_ = CURLE_OK;
  int status_ = 0;
  std::string body_;
};

HttpExchange::HttpExchange(HttpRequest request)
    : impl_(std::make_unique<Impl>(std::move(request))) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
HttpExchange::~HttpExchange() = default;
std::optional<HttpError> HttpExchange::start() { return impl_->start(); }
int HttpExchange::status() const { return impl_->status(); }
std::optional<HttpError> HttpExchange::read_body() { return impl_->read_body(); }
std::string& HttpExchange::body() { return impl_->body(); }

UrlParts url_parts(const std::string& url) {
  ensure_http_client();
  UrlParts parts;
  CURLU* u = curl_url();
  if (u == nullptr) return parts;
  // With no flags set libcurl does not guess a scheme, so "example.org/a" is refused and both
  // parts stay empty.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    // Each part is allocated by libcurl, hence the copy and the curl_free().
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

namespace {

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

// Searches the table in order; 306 has no row and gives "306 <unknown status code>".
std::string status_text(int code) {
  for (const Reason& r : kReasons) {
    if (r.code == code) return std::to_string(code) + " " + r.phrase;
  }
  return std::to_string(code) + " <unknown status code>";
}

}  // namespace quillo::platform
