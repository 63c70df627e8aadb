#include "mcp/server.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "lib/json/writer.h"
#include "lib/platform/data_folder.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/std_streams.h"
#include "lib/platform/unicode.h"
#include "mcp/rpc.h"

namespace quillo::mcp {
namespace {

class StdInput final : public ByteInput {
 public:
  long read(char* buffer, size_t size) override {
    return platform::read_some(platform::kStandardInput, buffer, size);
  }
};

// Unbuffered: every answer goes out with one or more write calls as soon as it is complete, so
// nothing waits in a buffer for a flush.
class StdOutput final : public ByteOutput {
 public:
  WriteStatus write_all(std::string_view bytes) override {
    return platform::write_all(platform::kStandardOutput, bytes);
  }
};

// Splits the input into lines, holding at most one read's worth beyond the current line. A line
// is handed out as a view into the buffer, not copied; one longer than kMaxLineBytes is not
// kept at all: its bytes are dropped as they arrive, up to its line feed.
class LineReader {
 public:
  enum class Next { kLine, kTooLong, kEnd };

  explicit LineReader(ByteInput& in) : in_(in) {}

  // The next line without its line feed (and a carriage return before it), valid until the
  // next call; kTooLong for a line past the limit (nothing of it is given); kEnd at the end of
  // input or on a read failure.
  Next next(std::string_view& line) {
    while (true) {
      const size_t newline = pending_.find('\n', scanned_);
      if (newline != std::string::npos) {
        size_t end = newline;
        if (end > start_ && pending_[end - 1] == '\r') --end;
        const size_t begin = start_;
        start_ = scanned_ = newline + 1;
        if (skipping_ || end - begin > kMaxLineBytes) {
          skipping_ = false;
          return Next::kTooLong;
        }
        line = std::string_view(pending_).substr(begin, end - begin);
        return Next::kLine;
      }
      // One byte more than the limit may still be the carriage return before the line feed;
      // beyond that the line is too long whatever follows.
      if (skipping_ || pending_.size() - start_ > kMaxLineBytes + 1) {
        skipping_ = true;
        pending_.clear();
        start_ = scanned_ = 0;
      }
      if (ended_) {
        if (skipping_) {
          skipping_ = false;
          return Next::kTooLong;
        }
        if (start_ == pending_.size()) return Next::kEnd;
        line = std::string_view(pending_).substr(start_);
        start_ = scanned_ = pending_.size();
        return line.size() > kMaxLineBytes ? Next::kTooLong : Next::kLine;
      }
      // Drop the lines already handed out before reading more, so the buffer does not grow
      // with the length of the whole input.
      pending_.erase(0, start_);
      start_ = 0;
      scanned_ = pending_.size();
      char buffer[65536];
      const long n = in_.read(buffer, sizeof buffer);
      if (n < 0) return Next::kEnd;
      if (n == 0) {
        ended_ = true;
        continue;
      }
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  ByteInput& in_;
  std::string pending_;
  size_t start_ = 0;       // where the next line begins
  size_t scanned_ = 0;     // bytes of pending_ before this hold no line feed of the next line
  bool skipping_ = false;  // inside a line past the limit, dropping its bytes
  bool ended_ = false;
};

[[noreturn]] void fail_start(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

std::optional<std::string> assistant_db_path() {
  Result<std::string> path = platform::database_path();
  if (!path) return std::nullopt;
  return std::move(*path);
}

void serve_lines(ByteInput& in, ByteOutput& out, index::Connection& conn,
                 const std::string& db_path, const ToolServices& services) {
  LineReader reader(in);
  RpcSession session;
  std::string_view line;
  while (true) {
    const LineReader::Next got = reader.next(line);
    if (got == LineReader::Next::kEnd) return;
    if (got == LineReader::Next::kLine) {
      if (!platform::is_valid_utf8(line)) return;
      if (platform::trim_white_space(line).empty()) continue;
    }
    std::string text;
    try {
      std::optional<nlohmann::json> answer;
      if (got == LineReader::Next::kTooLong) {
        answer = rpc_error_response(
            nullptr, kParseErrorCode,
            "Parse error: the line is longer than " + std::to_string(kMaxLineBytes) + " bytes");
      } else {
        answer = handle_rpc_message(session, conn, db_path, line, services);
      }
      if (!answer) continue;
      text = json::dump_compact(*answer);
    } catch (const std::exception&) {
      // Only writing the answer can get here (memory exhausted); the request stays unanswered
      // rather than half answered.
      continue;
    }
    text.push_back('\n');
    if (out.write_all(text) == ByteOutput::WriteStatus::kClosed) return;
  }
}

void run_assistant_server() {
  const std::optional<std::string> db_path = assistant_db_path();
  if (!db_path) fail_start("Quillo MCP: could not find the app data folder.");

  // A folder that cannot be made shows as the database failing to open, just below.
  static_cast<void>(
      platform::secure_data_folder(std::string(platform::parent_folder(*db_path).value_or(""))));

  std::optional<index::Connection> conn;
  {
    Result<index::Connection> opened = index::open_index_connection(*db_path);
    if (!opened) fail_start("Quillo MCP: could not open " + *db_path + ": " + opened.error_text());
    conn.emplace(std::move(*opened));
  }
  if (Status schema = index::ensure_schema(*conn); !schema) {
    conn.reset();
    fail_start("Quillo MCP: could not open " + *db_path + ": " + schema.error_text());
  }
  if (Status mapped = index::map_for_searches(*conn); !mapped) {
    conn.reset();
    fail_start("Quillo MCP: could not open " + *db_path + ": " + mapped.error_text());
  }

  // A client that closes its end must not kill the process mid-answer; the write then reports
  // EPIPE and the loop ends normally. Programs the tools start get default signal handling back.
  platform::ignore_broken_pipe();

  StdInput in;
  StdOutput out;
  serve_lines(in, out, *conn, *db_path);
  conn.reset();
}

}  // namespace quillo::mcp
