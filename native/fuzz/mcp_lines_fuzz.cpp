// The assistant server's line loop, fed arbitrary bytes in reads of arbitrary sizes.
//
// The index is a small real one, made once per process; opening files, showing them and the
// duplicate finder are replaced so that no input can start a program. Whatever arrives, every
// answer is one line of JSON: a JSON-RPC 2.0 response object (naming "2.0" and an id, holding a
// result or an error) or a non-empty array of them, and no more answers come than lines went in.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/index/store.h"
#include "lib/platform/clock.h"
#include "lib/platform/file_meta.h"
#include "mcp/server.h"
#include "support/byte_streams.h"

namespace {

using quillo::Result;
using quillo::Status;

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

[[noreturn]] void setup_failed(const std::string& what) {
  std::fprintf(stderr, "mcp_lines_fuzz: %s\n", what.c_str());
  std::exit(1);
}

struct Index {
  std::string db_path;
  std::optional<quillo::index::Connection> conn;
  quillo::platform::ManualClock clock{1'700'000'000};
  quillo::mcp::ToolServices services;
};

Index& fuzz_index() {
  static Index* index = [] {
    auto* made = new Index;
    char dir[] = "/tmp/quillo-mcp-fuzz-XXXXXX";
    if (!::mkdtemp(dir)) setup_failed("no temporary folder");
    made->db_path = std::string(dir) + "/quillo.sqlite";
    static std::string folder = dir;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    Result<quillo::index::Connection> conn = quillo::index::open_index_connection(made->db_path);
    if (!conn) setup_failed(conn.error_text());
    made->conn.emplace(std::move(*conn));
    if (Status s = quillo::index::ensure_schema(*made->conn); !s) setup_failed(s.error_text());
    const char* paths[] = {"/home/u/Documents/report 2024.pdf", "/home/u/Documents/budget.xlsx",
                           "/home/u/Pictures/beach.jpg", "/home/u/Documents/copy of budget.xlsx",
                           "/home/u/src/notes \"quoted\".txt"};
    for (size_t i = 0; i < std::size(paths); ++i) {
      quillo::platform::FileMeta meta;
      meta.kind = quillo::platform::FileKind::kRegular;
      meta.size_bytes = 1000 * static_cast<int64_t>(i % 3 + 1);
      meta.modified_at = made->clock.now_unix() - static_cast<int64_t>(i) * 90'000;
      meta.inode = i + 1;
      if (Status s = quillo::index::index_file_with_meta(*made->conn, paths[i], meta, "/home/u",
                                                         made->clock);
          !s) {
        setup_failed(s.error_text());
      }
    }
    if (Status s = quillo::index::map_for_searches(*made->conn); !s) setup_failed(s.error_text());
    made->services.clock = &made->clock;
    made->services.find_duplicates = [](const std::string&, uint64_t) {
      return Result<std::vector<quillo::duplicates::DuplicateGroup>>(
          std::vector<quillo::duplicates::DuplicateGroup>{});
    };
    made->services.open_file = [](const std::string&) { return Status(); };
    made->services.show_in_folder = [](const std::string&) { return Status(); };
    return made;
  }();
  return *index;
}

bool is_response(const nlohmann::json& v) {
  if (!v.is_object() || v.value("jsonrpc", "") != "2.0" || !v.contains("id")) return false;
  return v.contains("result") != v.contains("error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the read size, so lines arrive whole, split, or several at once.
  const size_t chunk = data[0] % 64 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  Index& index = fuzz_index();

  quillo::mcp::testing::StringInput in(std::string(bytes), chunk);
  quillo::mcp::testing::StringOutput out;
  quillo::mcp::serve_lines(in, out, *index.conn, index.db_path, index.services);
  const std::string& written = out.text();

  size_t lines_in = 0;
  for (char c : bytes) lines_in += c == '\n';
  if (!bytes.empty() && bytes.back() != '\n') ++lines_in;

  if (!written.empty() && written.back() != '\n') fault("an answer without its line end", "");
  size_t answers = 0;
  for (size_t start = 0; start < written.size();) {
    const size_t end = written.find('\n', start);
    const std::string line = written.substr(start, end - start);
    start = end + 1;
    ++answers;
    const nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
    if (answer.is_discarded()) fault("an answer that is no JSON", line);
    if (answer.is_array()) {
      if (answer.empty()) fault("an empty batch answer", line);
      for (const auto& each : answer) {
        if (!is_response(each)) fault("a batch item that is no response", line);
      }
    } else if (!is_response(answer)) {
      fault("an answer that is no response", line);
    }
  }
  if (answers > lines_in) fault("more answers than lines", std::to_string(answers));
  return 0;
}
