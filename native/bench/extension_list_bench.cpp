// Searches given long lists of extensions, as an assistant application may send them to
// search_files, over a small and a larger index.
//
//   extension_list_bench [WORKDIR]   (default: a fresh folder under /var/tmp, removed after)
//
// Each case goes through the assistant tool itself (argument reading included) and runs a few
// times; the median wall time and the process's peak resident memory after the case are
// printed. The lists hold the index's own extensions among many that no file has.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/index/store.h"
#include "mcp/tool_calls.h"
#include "support/peak_memory.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::vector<std::string> kExtensions = {"pdf", "docx", "txt", "jpg", "csv", "md", "zip"};

bool make_index(const fs::path& folder, size_t files, quillo::index::Connection& conn) {
  const fs::path tree = folder / "tree";
  fs::create_directories(tree);
  if (!quillo::index::ensure_schema(conn).ok()) return false;
  const std::string root = fs::canonical(tree).string();
  if (!quillo::index::insert_scan_root(conn, root, 1).ok()) return false;
  if (!conn.exec("BEGIN").ok()) return false;
  for (size_t i = 0; i < files; ++i) {
    const fs::path path =
        tree / ("report_" + std::to_string(i) + "." + kExtensions[i % kExtensions.size()]);
    std::ofstream(path).put('x');
    if (!quillo::index::index_file(conn, path.string(), root).ok()) return false;
  }
  return conn.exec("COMMIT").ok();
}

json extension_list(size_t distinct, size_t copies) {
  json list = json::array();
  for (size_t copy = 0; copy < copies; ++copy) {
    for (const std::string& e : kExtensions) list.push_back(e);
    for (size_t i = kExtensions.size(); i < distinct; ++i) list.push_back("x" + std::to_string(i));
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = argc > 1 ? argv[1] : "/var/tmp/quillo-extension-bench-XXXXXX";
  const bool own_folder = argc <= 1;
  if (own_folder && ::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path work(pattern);

  struct ListCase {
    size_t distinct;
    size_t copies;
    const char* query;  // nullptr: extensions alone
  };
  const ListCase lists[] = {
      {7, 1, nullptr},      {8'000, 1, nullptr},   {50'000, 1, nullptr},
      {50'000, 2, nullptr}, {100'000, 1, nullptr}, {50'000, 1, "report"},
  };
  std::printf("%8s %10s %8s %7s %10s %8s %9s\n", "files", "extensions", "repeats", "query",
              "results", "median", "peak MiB");
  for (const size_t files : {size_t{14}, size_t{20'000}}) {
    const fs::path folder = work / ("index-" + std::to_string(files));
    fs::create_directories(folder);
    auto opened = quillo::index::open_index_connection((folder / "quillo.sqlite").string());
    if (!opened.ok()) return 1;
    quillo::index::Connection conn = std::move(*opened);
    if (!make_index(folder, files, conn)) return 1;
    for (const ListCase& c : lists) {
      json arguments = {{"extensions", extension_list(c.distinct, c.copies)}, {"limit", 200}};
      if (c.query != nullptr) arguments["query"] = c.query;
      std::vector<double> ms;
      size_t results = 0;
      for (int run = 0; run < 3; ++run) {
        const auto t = std::chrono::steady_clock::now();
        auto got = quillo::mcp::call_tool("search_files", arguments, conn, "");
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t)
                         .count());
        if (!got.ok()) {
          std::fprintf(stderr, "search failed: %s\n", got.error_text().c_str());
          return 1;
        }
        results = (*got)["count"].get<size_t>();
      }
      std::sort(ms.begin(), ms.end());
      std::printf("%8zu %10zu %8zu %7s %10zu %8.1f %9ld\n", files, c.distinct, c.copies - 1,
                  c.query != nullptr ? c.query : "-", results, ms[1],
                  static_cast<long>(quillo::bench::peak_rss_mib()));
      std::fflush(stdout);
    }
  }
  if (own_folder) fs::remove_all(work);
  return 0;
}
