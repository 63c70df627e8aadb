// Indexing pass benchmark: a first pass over a generated tree (its wall time, and the processor
// time and bytes written it took), a second pass over the same unchanged tree, peak memory and
// database size, and three floors on the same tree:
//   walk floor:    find TREE -type f -printf '%s %T@ %p\n' (the cost of listing and stat-ing)
//   storage floor: the same rows inserted into a copy of the schema without its triggers, then
//                  the full-text 'rebuild' (the cost of storing them with every index in step)
//   bulk floor:    the same rows inserted into the tables without triggers or indexes, then the
//                  full-text 'rebuild', then the indexes created (the cost of a bulk load)
//
// Usage: indexing_bench [--files=N] [--seed=N] [--work=FOLDER] [--corpus=FOLDER] [--keep]
//                       [--batch=N] [--bulk-batch=N] [--walk-threads=N]   (the pass's tuning)
//                       [--log-bound-mb=N]   (the bound on the write-ahead log, 64 by default)
//        indexing_bench --generate-only --corpus=FOLDER [--files=N] [--seed=N]
// The corpus is generated once per (files, seed) and reused on later runs; the databases are
// removed at the end unless --keep is given. The machine's load shows in every figure: run it
// more than once on a busy machine.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/index/index_shared.h"
#include "lib/index/indexer.h"
#include "lib/index/schema.h"
#include "lib/index/store.h"
#include "support/corpus.h"
#include "support/peak_memory.h"

namespace fs = std::filesystem;
using quillo::Status;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

uint64_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// The processor time this process has taken, its threads together, and the bytes it has had
// written to storage.
struct Work {
  double cpu_seconds = 0;
  uint64_t written = 0;
};
Work work_so_far() {
  Work work;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    work.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    if (key == "write_bytes:") {
      io >> work.written;
      break;
    }
  }
  return work;
}

// Generates the corpus in a child process, so its memory never counts towards the pass's peak.
bool ensure_corpus(const quillo::bench::CorpusOptions& options) {
  const std::string marker = options.root + "/.corpus";
  const std::string stamp =
      std::to_string(options.files) + " " + std::to_string(options.seed) + "\n";
  {
    std::ifstream in(marker);
    std::string line;
    if (in && std::getline(in, line) && line + "\n" == stamp) return true;
  }
  std::error_code ec;
  fs::remove_all(options.root, ec);
  const pid_t child = fork();
  if (child == 0) {
    auto summary = quillo::bench::generate_corpus(options);
    if (!summary.ok()) {
      std::fprintf(stderr, "%s\n", summary.error_text().c_str());
      _exit(1);
    }
    std::ofstream(marker) << stamp;
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double time_find(const std::string& tree) {
  const char* argv[] = {"find", tree.c_str(), "-type", "f", "-printf", "%s %T@ %p\n", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return seconds_since(start);
}

struct Row {
  std::string path, name, extension, source_root, search_tokens;
  int64_t size_bytes, indexed_at;
  std::optional<int64_t> created_at, modified_at;
};

std::vector<Row> read_rows(quillo::index::Connection& source) {
  std::vector<Row> rows;
  auto stmt = source.prepare(
      "SELECT path, name, extension, size_bytes, created_at, modified_at, indexed_at, "
      "source_root, search_tokens FROM files ORDER BY id");
  if (!stmt.ok()) return rows;
  while (*stmt->step()) {
    Row r;
    r.path = stmt->column_text(0);
    r.name = stmt->column_text(1);
    r.extension = stmt->column_text(2);
    r.size_bytes = stmt->column_int64(3);
    if (!stmt->column_is_null(4)) r.created_at = stmt->column_int64(4);
    if (!stmt->column_is_null(5)) r.modified_at = stmt->column_int64(5);
    r.indexed_at = stmt->column_int64(6);
    r.source_root = stmt->column_text(7);
    r.search_tokens = stmt->column_text(8);
    rows.push_back(std::move(r));
  }
  return rows;
}

// The program's schema on a fresh scratch file, less what the floor leaves out: the triggers
// that keep the full-text table in step row by row and, for the bulk floor, every index that
// the program drops for a bulk load.
Status create_floor_schema(quillo::index::Connection& conn, bool without_indexes) {
  if (Status s = quillo::index::ensure_schema(conn); !s.ok()) return s;
  for (const quillo::index::SchemaObject& object : quillo::index::schema_objects()) {
    if (object.kind != quillo::index::SchemaKind::kTrigger) continue;
    if (Status s = conn.exec("DROP TRIGGER " + std::string(object.name)); !s.ok()) return s;
  }
  if (without_indexes) {
    if (auto dropped = quillo::index::drop_file_indexes(conn); !dropped.ok()) {
      return dropped.error();
    }
  }
  return {};
}

Status insert_rows(quillo::index::Connection& conn, const std::vector<Row>& rows) {
  if (Status s = conn.exec("BEGIN"); !s.ok()) return s;
  auto insert = conn.prepare(
      "INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, "
      "indexed_at, source_root, search_tokens) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!insert.ok()) return insert.error();
  for (const auto& r : rows) {
    (void)insert->bind_text(1, r.path);
    (void)insert->bind_text(2, r.name);
    (void)insert->bind_text(3, r.extension);
    (void)insert->bind_int64(4, r.size_bytes);
    (void)insert->bind_optional_int64(5, r.created_at);
    (void)insert->bind_optional_int64(6, r.modified_at);
    (void)insert->bind_int64(7, r.indexed_at);
    (void)insert->bind_text(8, r.source_root);
    (void)insert->bind_text(9, r.search_tokens);
    if (Status s = insert->run(); !s.ok()) return s;
    insert->reset();
  }
  return conn.exec("COMMIT");
}

struct FloorTimes {
  double rows = -1;     // inserting the rows
  double fts = -1;      // the full-text 'rebuild'
  double indexes = -1;  // creating the indexes afterwards (the bulk floor only)
  double total() const { return rows + fts + std::max(indexes, 0.0); }
  bool ok() const { return rows >= 0 && fts >= 0; }
};

// The rows go into a scratch file in one transaction, then the full-text index is rebuilt
// from them; the bulk floor then creates the indexes it left out.
FloorTimes time_floor(const std::vector<Row>& rows, const std::string& scratch_path, bool bulk) {
  using namespace quillo::index;
  FloorTimes times;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(scratch_path + suffix);
  // What the pass wrote is still being written back; the floor would pay for it.
  ::sync();
  auto conn = open_index_connection(scratch_path);
  if (!conn.ok() || !create_floor_schema(*conn, bulk).ok()) return times;
  auto start = Clock::now();
  if (!insert_rows(*conn, rows).ok()) return times;
  times.rows = seconds_since(start);
  start = Clock::now();
  if (!conn->exec("INSERT INTO files_fts(files_fts) VALUES ('rebuild')").ok()) return times;
  times.fts = seconds_since(start);
  if (bulk) {
    start = Clock::now();
    // The program's own statements put back every index (and the triggers, which cost
    // nothing on a filled table).
    if (!ensure_schema(*conn).ok()) return times;
    times.indexes = seconds_since(start);
  }
  return times;
}

// Watches the size of a file from another thread and keeps the largest seen, for the
// write-ahead log, which a checkpoint empties again.
class LargestSize {
 public:
  explicit LargestSize(std::string path)
      : path_(std::move(path)), thread_([this] {
          while (!stop_.load()) {
            largest_.store(std::max(largest_.load(), file_size_or_zero(path_)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~LargestSize() {
    stop_.store(true);
    thread_.join();
  }
  uint64_t largest() const { return std::max(largest_.load(), file_size_or_zero(path_)); }

 private:
  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> largest_{0};
  std::thread thread_;
};

// What each table and index of the database takes, from SQLite's page statistics, largest
// first, in bytes per file.
void print_space_by_object(const std::string& db_path, uint64_t files) {
  auto conn = quillo::index::open_index_connection(db_path);
  if (!conn.ok()) return;
  auto stmt = conn->prepare(
      "SELECT name, SUM(pgsize) FROM dbstat GROUP BY name ORDER BY SUM(pgsize) DESC LIMIT 12");
  if (!stmt.ok()) {
    std::printf("  (no page statistics: %s)\n", stmt.error_text().c_str());
    return;
  }
  (void)stmt->for_each_row([&] {
    std::printf("  %-34s %8.1f bytes/file\n", stmt->column_text(0).c_str(),
                static_cast<double>(stmt->column_int64(1)) / static_cast<double>(files));
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--generate-only") == 0) {
    return quillo::bench::corpus_main(argc - 1, argv + 1);
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  quillo::bench::CorpusOptions corpus;
  if (Status s = quillo::bench::parse_corpus_flags(args, corpus); !s.ok()) {
    std::fprintf(stderr, "%s\n", s.error_text().c_str());
    return 2;
  }
  std::string work = (fs::temp_directory_path() / "quillo-indexing-bench").string();
  bool keep = false;
  quillo::index::PassOptions options;
  for (const auto& arg : args) {
    if (arg.rfind("--work=", 0) == 0) {
      work = arg.substr(7);
    } else if (arg.rfind("--batch=", 0) == 0) {
      options.batch_size = std::max<size_t>(1, std::stoul(arg.substr(8)));
    } else if (arg.rfind("--bulk-batch=", 0) == 0) {
      options.bulk_batch_size = std::max<size_t>(1, std::stoul(arg.substr(13)));
    } else if (arg.rfind("--log-bound-mb=", 0) == 0) {
      options.log_bound = std::max<uint64_t>(1, std::stoull(arg.substr(15))) * 1024 * 1024;
    } else if (arg.rfind("--walk-threads=", 0) == 0) {
      options.walk_threads = static_cast<unsigned>(std::stoul(arg.substr(15)));
    } else if (arg == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", arg.c_str());
      return 2;
    }
  }
  fs::create_directories(work);
  if (corpus.root.empty()) corpus.root = work + "/tree";
  std::printf("corpus: %llu files (seed %llu) in %s\n",
              static_cast<unsigned long long>(corpus.files),
              static_cast<unsigned long long>(corpus.seed), corpus.root.c_str());
  const auto gen_start = Clock::now();
  if (!ensure_corpus(corpus)) return 1;
  // A corpus just made is still being written back, which would count against the first pass
  // and not against the floors timed after it.
  ::sync();
  std::printf("corpus ready in %.1f s\n", seconds_since(gen_start));
  const std::string tree = fs::canonical(corpus.root).string();

  const std::string db_path = work + "/quillo.sqlite";
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path + suffix);
  {
    auto conn = quillo::index::open_index_connection(db_path);
    if (!conn.ok() || !quillo::index::ensure_schema(*conn).ok() ||
        !quillo::index::insert_scan_root(*conn, tree, 1).ok()) {
      std::fprintf(stderr, "cannot set up %s\n", db_path.c_str());
      return 1;
    }
  }
  auto shared =
      std::make_shared<quillo::index::IndexShared>(db_path, quillo::index::EventEmitter());

  const auto report_pass = [&](const char* what) {
    const auto start = Clock::now();
    const Status s = quillo::index::sync_all_roots(*shared, options);
    const double secs = seconds_since(start);
    const auto status = quillo::index::snapshot_index_status(*shared);
    std::printf("%-22s %8.2f s  %10.0f files/s  (%llu files, %zu errors)%s%s\n", what, secs,
                static_cast<double>(status.checked_files) / secs,
                static_cast<unsigned long long>(status.checked_files), status.errors.size(),
                s.ok() ? "" : "  FAILED: ", s.ok() ? "" : s.error_text().c_str());
    for (const auto& e : status.errors) std::printf("    error: %s\n", e.c_str());
    return secs;
  };
  const double mib = 1024.0 * 1024.0;
  double first = 0;
  double second = 0;
  {
    const LargestSize log(db_path + "-wal");
    const Work before = work_so_far();
    first = report_pass("first pass");
    const Work after = work_so_far();
    // The machine's other load shows in the wall time; these two show what the pass itself did.
    std::printf("%-22s %8.2f s of processor time, %.1f MB written\n", "the pass's own work",
                after.cpu_seconds - before.cpu_seconds,
                static_cast<double>(after.written - before.written) / mib);
    std::printf("%-22s %8.1f MB now, %.1f MB at most: %.2f of its %.0f MB bound (goal <= 1)\n",
                "log after it", static_cast<double>(file_size_or_zero(db_path + "-wal")) / mib,
                static_cast<double>(log.largest()) / mib,
                static_cast<double>(log.largest()) / static_cast<double>(options.log_bound),
                static_cast<double>(options.log_bound) / mib);
    second = report_pass("second pass (same)");
  }
  std::printf("%-22s %8.1f MB\n", "peak RSS", quillo::bench::peak_rss_mib());
  const uint64_t db_bytes = file_size_or_zero(db_path) + file_size_or_zero(db_path + "-wal");
  const uint64_t files = std::max<uint64_t>(1, corpus.files);
  std::printf("%-22s %8.1f MB (with its log), %.0f bytes/file\n", "database size",
              static_cast<double>(db_bytes) / mib,
              static_cast<double>(db_bytes) / static_cast<double>(files));
  print_space_by_object(db_path, files);

  const double find_secs = time_find(tree);
  std::printf("%-22s %8.2f s\n", "walk floor (find)", find_secs);
  std::vector<Row> rows;
  if (auto source = quillo::index::open_index_connection(db_path); source.ok()) {
    rows = read_rows(*source);
  }
  const std::string scratch = work + "/floor.sqlite";
  const FloorTimes storage = time_floor(rows, scratch, false);
  std::printf("%-22s %8.2f s  (rows %.2f s, full-text %.2f s)\n", "storage floor",
              storage.ok() ? storage.total() : -1, storage.rows, storage.fts);
  const FloorTimes bulk = time_floor(rows, scratch, true);
  std::printf("%-22s %8.2f s  (rows %.2f s, full-text %.2f s, indexes %.2f s)\n", "bulk floor",
              bulk.ok() && bulk.indexes >= 0 ? bulk.total() : -1, bulk.rows, bulk.fts,
              bulk.indexes);
  std::printf("second pass / walk floor:    %.2f (goal <= 1)\n", second / find_secs);
  std::printf("first pass / storage floor:  %.2f\n", first / storage.total());
  std::printf("first pass / bulk floor:     %.2f (goal <= 1.2)\n", first / bulk.total());

  if (!keep) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::remove(db_path + suffix);
      fs::remove(work + "/floor.sqlite" + suffix);
    }
  }
  return 0;
}
