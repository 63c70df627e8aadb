// Search latency over a large generated index, with plocate on the same tree as the reference.
//
//   search_bench [WORKDIR] [FILES] [CASE]   (defaults: /var/tmp/quillo-search-bench, 750000)
//   search_bench --folder-growth [WORKDIR]
//
// With CASE, only the cases whose label holds that text run (for profiling one of them).
// --folder-growth measures folder search at 100000, 300000 and 750000 files (one corpus each,
// in WORKDIR-100000 and so on), each run of ours followed by one of plocate so that both see the
// same load, and prints the ratio and how fast each figure grows with the index.
// The first run creates FILES empty files under WORKDIR/tree with spread-out modification
// times, indexes them through index_file into WORKDIR/quillo.sqlite and builds a plocate
// database of the same tree; later runs reuse all three. Each case runs a few times to warm
// up, then kRuns times; the median and the 95th percentile of the wall time are printed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lib/index/file_search.h"
#include "lib/index/folder_search.h"
#include "lib/index/recent_files.h"
#include "lib/index/store.h"
#include "lib/platform/clock.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quillo::index::Connection;
using quillo::index::SearchRequest;

constexpr int kWarmups = 3;
constexpr int kRuns = 25;
constexpr const char* kRareWord = "zephyrine";

const std::vector<std::string> kWords = {
    "budget", "invoice",  "notes",    "draft",   "summary",  "plan",   "meeting",  "photo",
    "scan",   "contract", "letter",   "minutes", "design",   "spec",   "estimate", "drainage",
    "tax",    "receipt",  "project",  "client",  "final",    "backup", "data",     "export",
    "image",  "holiday",  "schedule", "review",  "proposal", "agenda", "survey",   "archive"};
const std::vector<std::string> kExtensions = {"pdf", "docx", "xlsx", "jpg", "png", "txt",
                                              "csv", "dwg",  "pptx", "md",  "zip", "mp4"};
const std::vector<std::string> kTopFolders = {"Documents", "Pictures", "Downloads", "Desktop",
                                              "Projects",  "Archive",  "Music",     "Work"};

struct Corpus {
  fs::path tree;
  fs::path database;
  fs::path plocate_db;
};

// Creates the tree: 8 top folders, 25 "word year" folders in each, 15 "wordN" folders in each
// of those, and the files spread evenly over the 3000 leaves.
bool build_tree(const fs::path& tree, size_t files) {
  std::mt19937_64 rng(20261216);
  const int64_t now = quillo::platform::unix_now();
  const int64_t span = 3LL * 365 * 86400;
  std::vector<fs::path> leaves;
  for (const std::string& top : kTopFolders) {
    for (int i = 0; i < 25; ++i) {
      const std::string mid =
          kWords[rng() % kWords.size()] + " " + std::to_string(2015 + rng() % 12);
      for (int j = 0; j < 15; ++j) {
        leaves.push_back(tree / top / (mid + (i % 2 ? " receipts" : "")) /
                         (kWords[rng() % kWords.size()] + std::to_string(j)));
      }
    }
  }
  for (const fs::path& leaf : leaves) fs::create_directories(leaf);
  for (size_t i = 0; i < files; ++i) {
    std::string first = kWords[rng() % kWords.size()];
    if (rng() % 100 < 8) first = "report";
    std::string second = kWords[rng() % kWords.size()];
    if (i % 37'500 == 17) second = kRareWord;
    const std::string name = first + "_" + second + "_" + std::to_string(i) + "." +
                             kExtensions[rng() % kExtensions.size()];
    const fs::path path = leaves[i % leaves.size()] / name;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::perror(path.c_str());
      return false;
    }
    const int64_t mtime = now - static_cast<int64_t>(rng() % static_cast<uint64_t>(span));
    const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ::futimens(fd, times);
    ::close(fd);
  }
  return true;
}

bool index_tree(const Corpus& corpus) {
  auto conn = quillo::index::open_index_connection(corpus.database.string());
  if (!conn.ok()) return std::fprintf(stderr, "open: %s\n", conn.error_text().c_str()), false;
  if (auto s = quillo::index::ensure_schema(*conn); !s.ok()) {
    return std::fprintf(stderr, "schema: %s\n", s.error_text().c_str()), false;
  }
  const std::string root = fs::canonical(corpus.tree).string();
  if (auto s = quillo::index::insert_scan_root(*conn, root, 1); !s.ok()) return false;
  if (!conn->exec("BEGIN").ok()) return false;
  size_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    if (auto s = quillo::index::index_file(*conn, entry.path().string(), root); !s.ok()) {
      std::fprintf(stderr, "index_file: %s\n", s.error_text().c_str());
      return false;
    }
    // Batches of 500 files per transaction, as the indexing pass writes them.
    if (++total % 500 == 0 && !conn->exec("COMMIT; BEGIN").ok()) return false;
    if (total % 100'000 == 0) std::fprintf(stderr, "  indexed %zu\n", total);
  }
  return conn->exec("COMMIT").ok();
}

int run_process(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool prepare(const Corpus& corpus, size_t files) {
  const fs::path marker = corpus.tree.parent_path() / ("ready-" + std::to_string(files));
  if (fs::exists(marker)) return true;
  fs::remove_all(corpus.tree.parent_path());
  fs::create_directories(corpus.tree);
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  std::fprintf(stderr, "creating %zu files under %s\n", files, corpus.tree.c_str());
  if (!build_tree(corpus.tree, files)) return false;
  auto t1 = Clock::now();
  std::fprintf(stderr, "indexing\n");
  if (!index_tree(corpus)) return false;
  auto t2 = Clock::now();
  if (run_process({"updatedb", "-l", "0", "--prunepaths", "", "--prunefs", "", "--prunenames", "",
                   "-U", fs::canonical(corpus.tree).string(), "-o", corpus.plocate_db.string()}) !=
      0) {
    std::fprintf(stderr, "updatedb failed\n");
    return false;
  }
  auto t3 = Clock::now();
  const auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
  std::fprintf(stderr, "tree %.1f s, index %.1f s, updatedb %.1f s\n", secs(t1 - t0), secs(t2 - t1),
               secs(t3 - t2));
  std::ofstream(marker) << "ok\n";
  return true;
}

struct Figures {
  double median = 0;
  double p95 = 0;
};

// The corpus made (or found) and its index opened as the program's own search connections are.
std::optional<Connection> open_corpus(const Corpus& corpus, size_t files) {
  if (!prepare(corpus, files)) return std::nullopt;
  auto opened = quillo::index::open_index_connection(corpus.database.string());
  if (!opened.ok()) return std::nullopt;
  if (!quillo::index::ensure_schema(*opened).ok()) return std::nullopt;
  if (!quillo::index::map_for_searches(*opened).ok()) return std::nullopt;
  return std::move(*opened);
}

Figures figures_of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  Figures f;
  f.median = ms[ms.size() / 2];
  f.p95 = ms[static_cast<size_t>((ms.size() * 95 + 99) / 100) - 1];
  return f;
}

double elapsed_ms(const std::function<void()>& body) {
  const auto t = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

Figures measure(const std::function<void()>& body) {
  for (int i = 0; i < kWarmups; ++i) body();
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) ms.push_back(elapsed_ms(body));
  return figures_of(std::move(ms));
}

// Times `ours` and `peer` in turns, so that a load that comes and goes weighs on both alike.
std::pair<Figures, Figures> measure_in_turns(const std::function<void()>& ours,
                                             const std::function<void()>& peer) {
  std::vector<double> a;
  std::vector<double> b;
  for (int i = 0; i < kWarmups + kRuns; ++i) {
    const double x = elapsed_ms(ours);
    const double y = elapsed_ms(peer);
    if (i < kWarmups) continue;
    a.push_back(x);
    b.push_back(y);
  }
  return {figures_of(std::move(a)), figures_of(std::move(b))};
}

struct Case {
  std::string label;
  std::function<size_t()> run;  // returns the number of results
  std::vector<std::string> plocate_words;
};

// The exponent k of t ~ n^k between two sizes.
double growth(double t0, double t1, double n0, double n1) {
  return std::log(t1 / t0) / std::log(n1 / n0);
}

// Folder search at three index sizes beside plocate asked for the same words in the same run.
// "tax 2023" keeps fewer full-text matches than the 20000 newest that are counted; "tax" has
// more at the larger sizes. The growth columns give the exponent against the previous size, of
// our time and of the number of matches.
int folder_growth(const fs::path& base) {
  const std::vector<size_t> sizes = {100'000, 300'000, 750'000};
  struct Query {
    std::string keywords;
    std::string match;  // the full-text expression of its words, to count the matches
    std::vector<std::string> plocate_words;
  };
  const std::vector<Query> queries = {{"tax 2023", "\"tax\" AND \"2023\"", {"tax", "2023"}},
                                      {"tax", "\"tax\"", {"tax"}}};
  struct Row {
    size_t matches = 0;
    double ours = 0;
  };
  std::vector<std::vector<Row>> rows(queries.size());
  std::printf("folder search; %d runs of each after %d warm-ups, ours and plocate in turns; ms\n",
              kRuns, kWarmups);
  std::printf("%-10s %8s %8s %7s %9s %9s | %9s %9s %7s | %8s %8s\n", "words", "files", "matches",
              "results", "median", "p95", "plocate", "p95", "ratio", "t-growth", "m-growth");
  for (size_t files : sizes) {
    const fs::path work = base.string() + "-" + std::to_string(files);
    const Corpus corpus{work / "tree", work / "quillo.sqlite", work / "plocate.db"};
    std::optional<Connection> opened = open_corpus(corpus, files);
    if (!opened) return 1;
    Connection& conn = *opened;
    for (size_t q = 0; q < queries.size(); ++q) {
      const Query& query = queries[q];
      auto count = conn.prepare("SELECT count(*) FROM files_fts WHERE files_fts MATCH ?1");
      if (!count.ok() || !count->bind_text(1, query.match).ok()) return 1;
      auto stepped = count->step();
      if (!stepped.ok() || !*stepped) return 1;
      const auto matches = static_cast<size_t>(count->column_int64(0));
      SearchRequest request;
      request.keywords = query.keywords;
      size_t results = 0;
      std::vector<std::string> args = {"plocate", "-d",  corpus.plocate_db.string(),
                                       "-l",      "150", "-i"};
      for (const std::string& w : query.plocate_words) args.push_back(w);
      const auto [ours, ref] = measure_in_turns(
          [&] {
            auto hits = quillo::index::run_folder_search(conn, request);
            if (!hits.ok()) std::fprintf(stderr, "search failed: %s\n", hits.error_text().c_str());
            results = hits.ok() ? hits->size() : 0;
          },
          [&] { run_process(args); });
      std::printf("%-10s %8zu %8zu %7zu %9.2f %9.2f | %9.2f %9.2f %7.2f", query.keywords.c_str(),
                  files, matches, results, ours.median, ours.p95, ref.median, ref.p95,
                  ours.median / ref.median);
      if (!rows[q].empty()) {
        const Row& before = rows[q].back();
        const double n0 = static_cast<double>(sizes[rows[q].size() - 1]);
        const double n1 = static_cast<double>(files);
        std::printf(
            " | %8.2f %8.2f\n", growth(before.ours, ours.median, n0, n1),
            growth(static_cast<double>(before.matches), static_cast<double>(matches), n0, n1));
      } else {
        std::printf(" | %8s %8s\n", "-", "-");
      }
      rows[q].push_back({matches, ours.median});
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--folder-growth") {
    return folder_growth(argc > 2 ? fs::path(argv[2]) : fs::path("/var/tmp/quillo-search-bench"));
  }
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path("/var/tmp/quillo-search-bench");
  const size_t files = argc > 2 ? std::stoul(argv[2]) : 750'000;
  const std::string only = argc > 3 ? argv[3] : "";
  const Corpus corpus{work / "tree", work / "quillo.sqlite", work / "plocate.db"};
  std::optional<Connection> opened = open_corpus(corpus, files);
  if (!opened) return 1;
  Connection& conn = *opened;
  const std::string root = fs::canonical(corpus.tree).string();

  const auto file_search = [&conn](SearchRequest r) {
    return [&conn, r] {
      auto hits = quillo::index::run_file_search(conn, r);
      if (!hits.ok()) std::fprintf(stderr, "search failed: %s\n", hits.error_text().c_str());
      return hits.ok() ? hits->size() : 0;
    };
  };
  const auto words = [](std::string k) {
    SearchRequest r;
    r.keywords = std::move(k);
    r.limit = 150;
    return r;
  };
  SearchRequest typed_window;
  typed_window.extensions = std::vector<std::string>{"pdf"};
  typed_window.rough_time = "last month";
  typed_window.limit = 150;
  SearchRequest in_folder = words("report");
  in_folder.folder_path = root + "/Documents";
  SearchRequest rare_in_folder = words(kRareWord);
  rare_in_folder.folder_path = root + "/Documents";
  SearchRequest folders;
  folders.keywords = "tax 2023";

  const std::vector<Case> cases = {
      {"file search, rare word", file_search(words(kRareWord)), {kRareWord}},
      {"file search, common word 'report'", file_search(words("report")), {"report"}},
      {"file search, three letters 'tax'", file_search(words("tax")), {"tax"}},
      {"file search, extension word '.pdf'", file_search(words(".pdf")), {".pdf"}},
      {"file search, pdf filter + last month", file_search(typed_window), {".pdf"}},
      {"file search, 'report' in Documents", file_search(in_folder), {"Documents/", "report"}},
      {"file search, rare word in Documents",
       file_search(rare_in_folder),
       {"Documents/", kRareWord}},
      {"folder search, 'tax 2023'",
       [&conn, folders] {
         auto hits = quillo::index::run_folder_search(conn, folders);
         return hits.ok() ? hits->size() : 0;
       },
       {"tax", "2023"}},
      {"recent files, 150",
       [&conn] {
         auto hits = quillo::index::query_recent_files(conn, 150, std::nullopt);
         return hits.ok() ? hits->size() : 0;
       },
       {}},
  };

  std::printf("%zu files; %d runs per case after %d warm-ups; times in ms\n", files, kRuns,
              kWarmups);
  std::printf("%-40s %8s %9s %9s | %9s %9s %7s\n", "case", "results", "median", "p95", "plocate",
              "p95", "ratio");
  for (const Case& c : cases) {
    if (c.label.find(only) == std::string::npos) continue;
    size_t results = 0;
    const Figures ours = measure([&] { results = c.run(); });
    std::printf("%-40s %8zu %9.2f %9.2f", c.label.c_str(), results, ours.median, ours.p95);
    if (c.plocate_words.empty()) {
      std::printf(" | %9s %9s %7s\n", "-", "-", "-");
      continue;
    }
    std::vector<std::string> args = {"plocate", "-d",  corpus.plocate_db.string(),
                                     "-l",      "150", "-i"};
    for (const std::string& w : c.plocate_words) args.push_back(w);
    const Figures ref = measure([&] { run_process(args); });
    std::printf(" | %9.2f %9.2f %7.2f\n", ref.median, ref.p95, ours.median / ref.median);
  }
  return 0;
}
