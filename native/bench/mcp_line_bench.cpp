// Feeds the assistant server's line loop one very long line without a line feed, then a ping,
// and prints the wall time and the process's peak resident memory.
//
//   mcp_line_bench [MIB]   (default: 200)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/index/store.h"
#include "mcp/server.h"
#include "support/peak_memory.h"

namespace {

// `size` bytes of 'x' and then a ping line, produced as they are read, so the input itself
// takes no memory.
class LongLineInput final : public quillo::mcp::ByteInput {
 public:
  explicit LongLineInput(size_t size) : size_(size), tail_("\n{\"id\":1,\"method\":\"ping\"}\n") {}
  long read(char* buffer, size_t size) override {
    if (offset_ < size_) {
      const size_t n = std::min(size, size_ - offset_);
      std::fill(buffer, buffer + n, 'x');
      offset_ += n;
      return static_cast<long>(n);
    }
    const size_t at = offset_ - size_;
    const size_t n = std::min(size, tail_.size() - at);
    tail_.copy(buffer, n, at);
    offset_ += n;
    return static_cast<long>(n);
  }

 private:
  size_t size_;
  std::string tail_;
  size_t offset_ = 0;
};

class CollectingOutput final : public quillo::mcp::ByteOutput {
 public:
  WriteStatus write_all(std::string_view bytes) override {
    text.append(bytes);
    return WriteStatus::kWritten;
  }
  std::string text;
};

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::stoul(argv[1]) : 200;
  std::string folder = "/var/tmp/quillo-mcp-line-bench-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  const std::string db_path = folder + "/quillo.sqlite";
  auto conn = quillo::index::open_index_connection(db_path);
  if (!conn.ok() || !quillo::index::ensure_schema(*conn).ok()) return 1;

  const long before = static_cast<long>(quillo::bench::peak_rss_mib());
  LongLineInput in(mib << 20);
  CollectingOutput out;
  const auto t = std::chrono::steady_clock::now();
  quillo::mcp::serve_lines(in, out, *conn, db_path);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
  std::printf("line of %zu MiB: %.0f ms, peak resident memory %ld MiB (%ld MiB before)\n", mib, ms,
              static_cast<long>(quillo::bench::peak_rss_mib()), before);
  std::printf("answers: %s", out.text.c_str());
  std::filesystem::remove_all(folder);
  return 0;
}
