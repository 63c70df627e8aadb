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
// database of the same tree; later runs reuse all three (a database of an earlier layout is
// upgraded as a start of the program does, and the time it took printed). From the database it
// makes WORKDIR/quillo-earlier.sqlite, the same rows in the layout of the release before (the
// full-text table over the lower-cased name and path stored in every row). Both are measured and
// searched compacted, as VACUUM leaves them, so that the order of their writes does not count:
// bytes per file against the 450-byte goal, what the rows with their path, root, date and
// extension indexes and the full-text table take of it, and the largest objects. Each case runs a
// few times to warm up, then kRuns times on the present database and on the earlier one in turn;
// the median and the 95th percentile of the wall time are printed, with plocate's and the earlier
// layout's medians as ratios.
#include <fcntl.h>
#include <sched.h>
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
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/index/file_search.h"
#include "lib/index/folder_search.h"
#include "lib/index/query_vocabulary.h"
#include "lib/index/recent_files.h"
#include "lib/index/schema_upgrade.h"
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
  fs::path earlier_db;  // the same rows in the layout of the release before
};

constexpr double kBytesPerFileGoal = 450;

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

bool exec_ok(Connection& conn, const std::string& sql) {
  auto s = conn.exec(sql);
  if (!s.ok()) std::fprintf(stderr, "%s: %s\n", sql.substr(0, 60).c_str(), s.error_text().c_str());
  return s.ok();
}

// The full-text objects of the release before: `search_tokens` held the lower-cased name, a
// blank and the lower-cased path of every row, and the table read it from `files`.
constexpr const char* kEarlierFullText = R"sql(
CREATE VIRTUAL TABLE files_fts USING fts5(
  search_tokens, content='files', content_rowid='id', tokenize='trigram'
);
CREATE TRIGGER files_fts_insert AFTER INSERT ON files BEGIN
  INSERT INTO files_fts(rowid, search_tokens) VALUES (new.id, new.search_tokens);
END;
CREATE TRIGGER files_fts_update AFTER UPDATE OF search_tokens ON files BEGIN
  INSERT INTO files_fts(files_fts, rowid, search_tokens) VALUES ('delete', old.id, old.search_tokens);
  INSERT INTO files_fts(rowid, search_tokens) VALUES (new.id, new.search_tokens);
END;
CREATE TRIGGER files_fts_delete AFTER DELETE ON files BEGIN
  INSERT INTO files_fts(files_fts, rowid, search_tokens) VALUES ('delete', old.id, old.search_tokens);
END;
INSERT INTO files_fts(files_fts) VALUES ('rebuild');
)sql";

// Rewrites the copy at `part` in the earlier layout and compacts it.
bool convert_to_earlier_form(const fs::path& part) {
  auto opened = quillo::index::open_index_connection(part.string());
  if (!opened.ok()) return false;
  Connection& conn = *opened;
  if (!exec_ok(conn,
               "BEGIN; DROP TRIGGER files_fts_insert; DROP TRIGGER files_fts_delete; "
               "DROP TRIGGER files_fts_update; DROP TABLE files_fts; DROP VIEW files_fts_text")) {
    return false;
  }
  {
    auto rows = conn.prepare("SELECT id, name, path FROM files");
    auto update = conn.prepare("UPDATE files SET search_tokens = ?2 WHERE id = ?1");
    if (!rows.ok() || !update.ok()) return false;
    auto done = rows->for_each_row([&]() -> quillo::Status {
      update->reset();
      std::string tokens = quillo::index::lower_for_search(rows->column_text(1)) + " " +
                           quillo::index::lower_for_search(rows->column_text(2));
      if (auto b = update->bind_int64(1, rows->column_int64(0)); !b.ok()) return b;
      if (auto b = update->bind_text(2, tokens); !b.ok()) return b;
      return update->run();
    });
    if (!done.ok()) return false;
  }
  return exec_ok(conn, std::string(kEarlierFullText) + "COMMIT; VACUUM;");
}

// The same rows in the layout of the release before, compacted.
bool make_earlier_form(const Corpus& corpus) {
  if (fs::exists(corpus.earlier_db)) return true;
  const fs::path part = corpus.earlier_db.string() + ".part";
  fs::remove(part);
  {
    auto present = quillo::index::open_index_connection(corpus.database.string());
    if (!present.ok() || !exec_ok(*present, "VACUUM INTO '" + part.string() + "'")) return false;
  }
  if (!convert_to_earlier_form(part)) return false;
  // Renamed only once closed, its log emptied into it.
  fs::rename(part, corpus.earlier_db);
  return true;
}

struct Size {
  double bytes_per_file = 0;
  // The rows with the unique path index and the indexes on root, date and extension, which
  // every layout keeps, and the full-text table's objects: what the goal is up against.
  double rows_and_their_indexes = 0;
  double full_text = 0;
  std::vector<std::pair<std::string, double>> largest;  // object, bytes per file
};

// The compacted copy of a database (VACUUM INTO), made afresh.
fs::path compacted_copy(const fs::path& database) {
  const fs::path copy = database.string() + ".compacted";
  fs::remove(copy);
  auto conn = quillo::index::open_index_connection(database.string());
  if (!conn.ok() || !exec_ok(*conn, "VACUUM INTO '" + copy.string() + "'")) return {};
  return copy;
}

// The bytes per file, the two parts the goal is up against and the largest objects of a
// database.
Size size_of(const fs::path& database, size_t files) {
  Size size;
  auto conn = quillo::index::open_index_connection(database.string());
  if (!conn.ok()) return size;
  auto pages = quillo::index::query_int(*conn, "PRAGMA page_count");
  auto page_size = quillo::index::query_int(*conn, "PRAGMA page_size");
  if (pages.ok() && page_size.ok()) {
    size.bytes_per_file = static_cast<double>(*pages * *page_size) / static_cast<double>(files);
  }
  // One pass over dbstat, which reads every page of the file, gives both the largest objects
  // and the two parts' sums.
  constexpr size_t kLargestShown = 9;
  const std::set<std::string, std::less<>> rows_and_their_indexes = {
      "files", "sqlite_autoindex_files_1", "idx_files_source_root", "idx_files_modified",
      "idx_files_extension"};
  auto objects =
      conn->prepare("SELECT name, SUM(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC");
  if (objects.ok()) {
    (void)objects->for_each_row([&] {
      const std::string name = objects->column_text(0);
      const double bytes =
          static_cast<double>(objects->column_int64(1)) / static_cast<double>(files);
      if (rows_and_their_indexes.contains(name)) size.rows_and_their_indexes += bytes;
      if (name.starts_with("files_fts_")) size.full_text += bytes;
      if (size.largest.size() < kLargestShown) size.largest.emplace_back(name, bytes);
    });
  }
  return size;
}

void print_sizes(const Size& present, const Size& earlier) {
  std::printf(
      "database, compacted: %.1f bytes a file (goal %.0f: ratio %.2f); earlier layout "
      "%.1f (ratio %.2f to it)\n",
      present.bytes_per_file, kBytesPerFileGoal, present.bytes_per_file / kBytesPerFileGoal,
      earlier.bytes_per_file, present.bytes_per_file / earlier.bytes_per_file);
  std::printf(
      "  of which the rows with their path, root, date and extension indexes %.1f, the "
      "full-text table %.1f: together %.1f (ratio %.2f to the goal)\n",
      present.rows_and_their_indexes, present.full_text,
      present.rows_and_their_indexes + present.full_text,
      (present.rows_and_their_indexes + present.full_text) / kBytesPerFileGoal);
  std::printf("%-36s %9s | %-36s %9s\n", "largest objects, present", "B/file", "earlier", "B/file");
  for (size_t i = 0; i < std::max(present.largest.size(), earlier.largest.size()); ++i) {
    const auto cell = [](const Size& s, size_t at) {
      return at < s.largest.size() ? s.largest[at] : std::pair<std::string, double>{"", 0};
    };
    const auto [a, a_bytes] = cell(present, i);
    const auto [b, b_bytes] = cell(earlier, i);
    std::printf("%-36s %9.1f | %-36s %9.1f\n", a.c_str(), a_bytes, b.c_str(), b_bytes);
  }
}

// The upgrade of a database as a start of the program runs it: ensure_schema on the main
// thread, then the rewrite in steps beside it. Each figure is a time the write lock is held at
// once, beside the whole rewrite, which an upgrade in one transaction holds it for. Prints
// nothing when the database needs no rewrite.
bool report_upgrade(Connection& conn, const char* what) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  auto t = Clock::now();
  if (auto s = quillo::index::ensure_schema(conn); !s.ok()) {
    std::fprintf(stderr, "schema: %s\n", s.error_text().c_str());
    return false;
  }
  const double ensure_ms = ms(Clock::now() - t);
  auto pending = quillo::index::search_tokens_rewrite_pending(conn);
  if (!pending.ok()) return false;
  if (!*pending) return true;
  // As the background rewrite runs it, the steps parted by between_write_steps; the steps that
  // leave rows to do, each holding the write lock, are timed one by one (the last one together
  // with the final checkpoint only in the whole).
  std::vector<double> steps;
  const auto all = Clock::now();
  t = Clock::now();
  Clock::duration apart{};
  const auto between = [&]() -> quillo::Status {
    const auto now = Clock::now();
    steps.push_back(ms(now - t));
    quillo::Status s = quillo::index::between_write_steps(conn, now - t);
    t = Clock::now();
    apart += t - now;
    return s;
  };
  auto rewritten =
      quillo::index::rewrite_search_tokens(conn, quillo::index::kRewriteStepRows, between);
  if (!rewritten.ok()) {
    std::fprintf(stderr, "rewrite: %s\n", rewritten.error_text().c_str());
    return false;
  }
  const double total_ms = ms(Clock::now() - all - apart);
  std::sort(steps.begin(), steps.end());
  if (steps.empty()) steps.push_back(total_ms);
  std::printf(
      "%s: ensure_schema %.1f ms; rewrite %zu+1 steps of %lld rows, median %.1f ms, longest "
      "%.1f ms | the whole rewrite %.1f s: longest lock hold ratio %.4f\n",
      what, ensure_ms, steps.size(), static_cast<long long>(quillo::index::kRewriteStepRows),
      steps[steps.size() / 2], steps.back(), total_ms / 1000,
      std::max(ensure_ms, steps.back()) / total_ms);
  return true;
}

// The upgrade of a copy of the earlier layout.
bool print_upgrade(const Corpus& corpus) {
  const fs::path copy = corpus.earlier_db.string() + ".upgraded";
  fs::remove(copy);
  {
    auto earlier = quillo::index::open_index_connection(corpus.earlier_db.string());
    if (!earlier.ok() || !exec_ok(*earlier, "VACUUM INTO '" + copy.string() + "'")) return false;
  }
  bool reported = false;
  {
    auto opened = quillo::index::open_index_connection(copy.string());
    if (!opened.ok()) return false;
    reported = report_upgrade(*opened, "upgrade of the earlier layout");
  }
  fs::remove(copy);
  return reported;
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
  std::function<size_t(Connection&)> run;  // returns the number of results
  std::vector<std::string> plocate_words;
};

// A connection as the program's own search connections open one; the earlier layout's is not
// brought to the present one.
std::optional<Connection> search_connection(const fs::path& database, bool ensure) {
  auto opened = quillo::index::open_index_connection(database.string());
  if (!opened.ok()) return std::nullopt;
  if (ensure) {
    const auto t = std::chrono::steady_clock::now();
    if (auto s = quillo::index::ensure_schema(*opened); !s.ok()) {
      std::fprintf(stderr, "schema: %s\n", s.error_text().c_str());
      return std::nullopt;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    if (secs > 1) std::fprintf(stderr, "ensure_schema took %.1f s (an upgrade)\n", secs);
  }
  if (!quillo::index::map_for_searches(*opened).ok()) return std::nullopt;
  return std::move(*opened);
}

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
    const Corpus corpus{work / "tree", work / "quillo.sqlite", work / "plocate.db",
                        work / "quillo-earlier.sqlite"};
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

// Keeps this process, and the plocate runs it starts (they inherit the mask), on the core it
// runs on now. Moved between cores by the scheduler, the same search took 8 ms in one run and
// 12 ms in the next, for both layouts and for plocate alike, which no ratio of two such runs
// survives.
void stay_on_one_core() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) == 0) std::fprintf(stderr, "on core %d\n", cpu);
}

}  // namespace

int main(int argc, char** argv) {
  stay_on_one_core();
  if (argc > 1 && std::string_view(argv[1]) == "--folder-growth") {
    return folder_growth(argc > 2 ? fs::path(argv[2]) : fs::path("/var/tmp/quillo-search-bench"));
  }
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path("/var/tmp/quillo-search-bench");
  const size_t files = argc > 2 ? std::stoul(argv[2]) : 750'000;
  const std::string only = argc > 3 ? argv[3] : "";
  const Corpus corpus{work / "tree", work / "quillo.sqlite", work / "plocate.db",
                      work / "quillo-earlier.sqlite"};
  if (!prepare(corpus, files)) return 1;

  {
    // Brought to the present layout as the program's start does, the rewrite included.
    auto stored = quillo::index::open_index_connection(corpus.database.string());
    if (!stored.ok() || !report_upgrade(*stored, "upgrade of the stored index")) return 1;
  }
  if (!make_earlier_form(corpus)) return 1;
  // Both are searched as compacted copies, so that the layouts differ in nothing else.
  const fs::path present_copy = compacted_copy(corpus.database);
  if (present_copy.empty()) return 1;
  if (only.empty()) {
    print_sizes(size_of(present_copy, files), size_of(corpus.earlier_db, files));
    if (!print_upgrade(corpus)) return 1;
  }
  std::optional<Connection> present = search_connection(present_copy, false);
  std::optional<Connection> earlier = search_connection(corpus.earlier_db, false);
  if (!present || !earlier) return 1;
  const std::string root = fs::canonical(corpus.tree).string();

  const auto file_search = [](SearchRequest r) {
    return [r](Connection& conn) {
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
  SearchRequest common_folders;
  common_folders.keywords = "tax";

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
      // The root's text is the same in every path, and found from the root rather than the
      // full-text table: a word it holds, one running from it into the folders below, and one
      // beside a word of the names.
      {"file search, root word 'bench'", file_search(words("bench")), {"bench"}},
      {"file search, 'tree/documents'", file_search(words("tree/documents")), {"tree/documents"}},
      {"file search, 'bench report'", file_search(words("bench report")), {"bench", "report"}},
      {"folder search, 'tax 2023'",
       [folders](Connection& conn) {
         auto hits = quillo::index::run_folder_search(conn, folders);
         return hits.ok() ? hits->size() : 0;
       },
       {"tax", "2023"}},
      {"folder search, 'tax' (past the 20000 cut)",
       [common_folders](Connection& conn) {
         auto hits = quillo::index::run_folder_search(conn, common_folders);
         return hits.ok() ? hits->size() : 0;
       },
       {"tax"}},
      {"recent files, 150",
       [](Connection& conn) {
         auto hits = quillo::index::query_recent_files(conn, 150, std::nullopt);
         return hits.ok() ? hits->size() : 0;
       },
       {}},
  };

  std::printf("%zu files; %d runs per case after %d warm-ups; times in ms\n", files, kRuns,
              kWarmups);
  std::printf("%-40s %8s %9s %9s | %9s %9s %7s | %9s %7s\n", "case", "results", "median", "p95",
              "plocate", "p95", "ratio", "earlier", "ratio");
  for (const Case& c : cases) {
    if (c.label.find(only) == std::string::npos) continue;
    size_t results = 0;
    size_t earlier_results = 0;
    const auto [ours, before] = measure_in_turns([&] { results = c.run(*present); },
                                                 [&] { earlier_results = c.run(*earlier); });
    std::printf("%-40s %8zu %9.2f %9.2f", c.label.c_str(), results, ours.median, ours.p95);
    if (c.plocate_words.empty()) {
      std::printf(" | %9s %9s %7s", "-", "-", "-");
    } else {
      std::vector<std::string> args = {"plocate", "-d",  corpus.plocate_db.string(),
                                       "-l",      "150", "-i"};
      for (const std::string& w : c.plocate_words) args.push_back(w);
      const Figures ref = measure([&] { run_process(args); });
      std::printf(" | %9.2f %9.2f %7.2f", ref.median, ref.p95, ours.median / ref.median);
    }
    std::printf(" | %9.2f %7.2f%s\n", before.median, ours.median / before.median,
                earlier_results == results ? "" : "  (results differ)");
  }
  present.reset();
  fs::remove(present_copy);
  return 0;
}
