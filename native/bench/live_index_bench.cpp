// Live index benchmark: the live index over a real tree in a temporary folder, through the real
// notifier, debouncer and handler. For each burst it prints the seconds from the start of the
// burst until the index holds exactly what a walk of the tree finds, beside the time an
// incremental pass over the same root takes in the same run, and their ratio (goal: at most 2,
// and at most 10 s at 50,000 files).
//
// Bursts: `tar x` of N files into a watched folder, `rm -rf` of those N files, and N*4/5 files
// written while the watcher reads nothing (the system's event queue overflows; the reading is
// held through the watcher's seam, as a stopped process would hold it).
//
// Usage: live_index_bench [--files=N] [--work=FOLDER]   (default 50000 files, the system's temp)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "lib/index/indexer.h"
#include "lib/index/schema.h"
#include "lib/index/store.h"
#include "lib/index/watcher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quillo::index;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::set<std::string> walk(const std::string& top) {
  std::set<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::end(it); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.insert(it->path().string());
  }
  return files;
}

std::set<std::string> rows(Connection& conn) {
  std::set<std::string> p;
  auto stmt = conn.prepare("SELECT path FROM files");
  while (stmt.ok() && *stmt->step()) p.insert(stmt->column_text(0));
  return p;
}

int64_t row_count(Connection& conn) {
  auto n = query_int(conn, "SELECT COUNT(*) FROM files");
  return n.ok() ? *n : -1;
}

// Waits until the index equals the walk; the seconds since `began`, or a negative number after
// ten minutes.
double converge(Connection& conn, const std::string& root, Clock::time_point began) {
  const std::set<std::string> want = walk(root);
  const auto limit = began + std::chrono::minutes(10);
  while (Clock::now() < limit) {
    if (row_count(conn) == static_cast<int64_t>(want.size()) && rows(conn) == want) {
      return seconds(Clock::now() - began);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

void make_files(const std::string& top, int files) {
  const int per_folder = 500;
  for (int i = 0; i < files; ++i) {
    const std::string folder = top + "/d" + std::to_string(i / per_folder);
    if (i % per_folder == 0) fs::create_directories(folder);
    std::ofstream(folder + "/file-" + std::to_string(i) + ".txt") << "x";
  }
}

void print(const char* burst, int files, double took, double pass) {
  std::printf("%-34s %7d files: %7.2f s to match the walk, pass %6.2f s, ratio %5.2f\n", burst,
              files, took, pass, pass > 0 ? took / pass : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int files = 50'000;
  std::string work = fs::temp_directory_path().string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--files=", 0) == 0) files = std::atoi(arg.c_str() + 8);
    if (arg.rfind("--work=", 0) == 0) work = arg.substr(7);
  }
  std::string templ = work + "/quillo-watch-bench-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) return 1;
  const std::string dir = templ;
  const std::string root = dir + "/Home";
  const std::string source = dir + "/Source";
  fs::create_directories(root);
  make_files(root + "/existing", 2'000);  // the root is not empty
  make_files(source + "/unpacked", files);
  const std::string archive = dir + "/burst.tar";
  const std::string pack = "tar cf '" + archive + "' -C '" + source + "' unpacked";
  if (std::system(pack.c_str()) != 0) return 1;
  fs::remove_all(source);

  const std::string db = dir + "/quillo.sqlite";
  auto conn = open_index_connection(db);
  if (!conn.ok() || !ensure_schema(*conn).ok() || !insert_scan_root(*conn, root, 1).ok()) {
    return 1;
  }
  auto shared = std::make_shared<IndexShared>(db, EventEmitter());
  auto held = std::make_shared<std::atomic<bool>>(false);
  shared->watch_settings.hold_reading = [held] { return held->load(); };
  if (!sync_all_roots(*shared).ok()) return 1;
  start_watching(shared);
  const auto pass_time = [&] {
    const auto began = Clock::now();
    (void)sync_all_roots(*shared);
    return seconds(Clock::now() - began);
  };
  const auto settle_passes = [&] {
    for (int i = 0; i < 6000 && shared->running.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };

  auto began = Clock::now();
  const std::string unpack = "tar xf '" + archive + "' -C '" + root + "'";
  if (std::system(unpack.c_str()) != 0) return 1;
  const double tar_took = converge(*conn, root, began);
  settle_passes();
  print("tar x", files, tar_took, pass_time());

  began = Clock::now();
  fs::remove_all(root + "/unpacked");
  const double rm_took = converge(*conn, root, began);
  settle_passes();
  print("rm -rf", files, rm_took, pass_time());

  const int written = files * 4 / 5;
  held->store(true);
  began = Clock::now();
  make_files(root + "/overflow", written);
  held->store(false);
  const double overflow_took = converge(*conn, root, began);
  settle_passes();
  print("written while reading is stopped", written, overflow_took, pass_time());

  {
    auto guard = shared->watcher.lock();
    if (guard.ok()) (*guard)->reset();
  }
  settle_passes();
  fs::remove_all(dir);
  return 0;
}
