// A one-thread HTTP/1.1 server on 127.0.0.1 for the tests of the HTTP clients.
//
// The server answers each connection with the next scripted reply (the last one repeats) and
// records every request it read. A reply can stall before its status line or in the middle of
// its body, or announce more body than it sends and close; stalls end when the server stops.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillo::testing {

// A socket listening on 127.0.0.1 at a port the system picks, which goes to `port`; -1 when
// none could be made.
inline int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below writes the chosen one back into
  // addr, so it has to follow bind.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// One request as read off the wire. A header sent twice keeps its last value, since the parser
// assigns by name.
struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct ScriptedReply {
  // kNormal sends the whole reply. kStallBeforeStatus sends nothing, while kStallInBody and
  // kCutBody announce 100 bytes more than they send and differ in whether the connection then
  // stays open or closes.
  enum class Mode { kNormal, kStallBeforeStatus, kStallInBody, kCutBody };
  int status = 200;
  std::string body;
  Mode mode = Mode::kNormal;
  std::vector<std::string> headers{};  // further header lines, e.g. "Location: /elsewhere"
};

class FakeHttpServer {
 public:
  // Needs at least one reply, because serve() indexes the list by its last element. The socket is
  // listening before the thread starts, so a client may connect as soon as the constructor
  // returns.
  explicit FakeHttpServer(std::vector<ScriptedReply> replies) : replies_(std::move(replies)) {
    listen_fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: stop_ ends the waits and stalls, join waits for the thread to leave
  // serve(), and only then is the descriptor it polled closed.
  ~FakeHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Returns a copy taken under the lock, so a test can read it while the server goes on recording.
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits up to `ms` for `fd` to become readable, in short steps so that stop_ is seen.
  bool wait_readable(int fd, int ms) {
    // Time is counted in 20 ms polls, so 5000 allows 250 of them, and a stop is noticed after
    // about one poll.
    for (int waited = 0; waited < ms && !stop_; waited += 20) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void stall() {
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung up into
  // an error return instead of a SIGPIPE that would end the test process.
  void send_all(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  // Reads up to the blank line, parses the head, then reads as much body as Content-Length
  // announces. Gives nullopt when the client closes early, a read fails, 5 seconds pass without
  // data, or the server stops.
  std::optional<RecordedRequest> read_request(int fd) {
    std::string data;
    char buf[4096];
    size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
      if (!wait_readable(fd, 5000)) return std::nullopt;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      data.append(buf, static_cast<size_t>(n));
      // Searches everything gathered so far, so a blank line split across two reads is still
      // found.
      header_end = data.find("\r\n\r\n");
    }
    RecordedRequest req;
    std::string head = data.substr(0, header_end);
    size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const size_t sp1 = request_line.find(' ');
    const size_t sp2 = request_line.find(' ', sp1 + 1);
    req.method = request_line.substr(0, sp1);
    // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, so two characters, "/a", are taken.
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(pos, end - pos);
      const size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers[name] = value;
      pos = end + 2;
    }
    size_t length = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
      length = std::stoul(it->second);
    }
    // The reads above may already have brought in part of the body; it starts after the four bytes
    // of the blank line.
    req.body = data.substr(header_end + 4);
    while (req.body.size() < length) {
      if (!wait_readable(fd, 5000)) return std::nullopt;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      req.body.append(buf, static_cast<size_t>(n));
    }
    return req;
  }

  void answer(int fd, const ScriptedReply& reply) {
    using Mode = ScriptedReply::Mode;
    if (reply.mode == Mode::kStallBeforeStatus) return stall();
    // A 20-byte body is announced as 120 in the modes that fall short, so the client keeps waiting
    // for 100 bytes that never come.
    const size_t announced = reply.body.size() + (reply.mode == Mode::kNormal ? 0 : 100);
    std::string extra;
    for (const std::string& line : reply.headers) extra += line + "\r\n";
    send_all(fd, "HTTP/1.1 " + std::to_string(reply.status) + " Whatever\r\n" +
                     "Content-Type: application/json\r\nConnection: close\r\n" + extra +
                     "Content-Length: " + std::to_string(announced) + "\r\n\r\n" + reply.body);
    // kCutBody returns here instead, and serve() closes the connection with the body incomplete.
    if (reply.mode == Mode::kStallInBody) stall();
  }

  // Handles one connection at a time, so a stalled reply holds up later clients until the server
  // stops.
  void serve() {
    size_t next = 0;
    while (!stop_) {
      if (!wait_readable(listen_fd_, 100)) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      // A connection without a complete request is closed unanswered and uses up no scripted
      // reply.
      std::optional<RecordedRequest> req = read_request(fd);
      if (req) {
        {
          // Recorded before answering, so a client that has its reply finds the request in
          // requests(). The lock ends with this block; held through a stall, it would block
          // requests().
          std::lock_guard lock(mutex_);
          requests_.push_back(*req);
        }
        // With two replies the indexes run 0, 1, 1, and so on.
        const ScriptedReply& reply = replies_[std::min(next, replies_.size() - 1)];
        ++next;
        answer(fd, reply);
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  std::vector<ScriptedReply> replies_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Guards requests_, which the server thread fills while tests read it.
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace quillo::testing
