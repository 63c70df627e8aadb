// Live index benchmark: the live index over a real tree in a temporary folder, through the real
// notifier, debouncer and handler, run in a child process of its own as the desktop program runs
// it. For each burst it prints the seconds from the end of the burst until the index holds
// exactly what a walk of the tree finds (and from its start), beside the time an incremental
// pass takes to bring the same index up to date after the same burst, measured in the same run
// with no watcher running, and their ratio (goal: at most 2, and at most 10 s at 50,000 files).
// The time of an unchanged pass over the settled tree is printed too, with the same ratio.
//
// Bursts: `tar x` of N files into a watched folder, `rm -rf` of those N files, and N*4/5 files
// written into watched folders while the watching process is stopped (SIGSTOP), so that the
// system's event queue overflows; the burst ends when the process is continued.
//
// The largest size the write-ahead log reached during each burst is printed as well (goal: at
// most 64 MB once a batch has ended).
//
// Usage: live_index_bench [--files=N] [--work=FOLDER]   (default 50000 files, the system's temp)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "lib/index/indexer.h"
#include "lib/index/schema.h"
#include "lib/index/store.h"
#include "lib/index/watcher.h"
#include "support/watching_child.h"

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

uintmax_t file_size(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Whether another connection has committed since the last call (the first call says yes).
class CommitWatch {
 public:
  explicit CommitWatch(Connection& conn) : conn_(conn) {}
  bool changed() {
    auto version = query_int(conn_, "PRAGMA data_version");
    if (!version.ok()) return true;
    const bool changed = *version != seen_;
    seen_ = *version;
    return changed;
  }

 private:
  Connection& conn_;
  int64_t seen_ = -1;  // none yet: the version is never negative
};

// Waits until the index equals the walk, noting the largest log size meanwhile; the moment it
// did, or none after ten minutes. The index is read again only after a commit: counting the
// rows of a table whose indexes a bulk load has dropped reads all of it, and doing that every
// few milliseconds would slow down the very writing being measured, which the pass it is
// compared with does not have to share the machine with.
std::optional<Clock::time_point> converge(Connection& conn, const std::set<std::string>& want,
                                          const std::string& wal, uintmax_t& largest_wal) {
  CommitWatch commits(conn);
  const auto limit = Clock::now() + std::chrono::minutes(10);
  while (Clock::now() < limit) {
    largest_wal = std::max(largest_wal, file_size(wal));
    if (commits.changed() && row_count(conn) == static_cast<int64_t>(want.size()) &&
        rows(conn) == want) {
      return Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

void make_files(const std::string& top, int files) {
  const int per_folder = 500;
  for (int i = 0; i < files; ++i) {
    const std::string folder = top + "/d" + std::to_string(i / per_folder);
    if (i % per_folder == 0) fs::create_directories(folder);
    std::ofstream(folder + "/file-" + std::to_string(i) + ".txt") << "x";
  }
}

struct Figures {
  double after_end = -1;    // from the end of the burst until the index equals the walk
  double after_start = -1;  // from its start
  double catch_up = 0;      // a pass bringing the same index up to date after the same burst
  double unchanged = 0;     // a pass that finds nothing to do
  uintmax_t largest_wal = 0;
};

double ratio(double value, double peer) { return peer > 0 ? value / peer : 0.0; }

// Two lines per burst: what the watcher took, then each peer with the watcher's time as a
// multiple of it.
void print(const char* burst, int files, const Figures& f) {
  std::printf(
      "%s, %d files: %.2f s after it ended (%.2f s after it began) to match the walk; "
      "largest log %.1f MB\n",
      burst, files, f.after_end, f.after_start,
      static_cast<double>(f.largest_wal) / (1024.0 * 1024.0));
  std::printf("    catch-up pass over the same changes %6.2f s   ratio %6.2f (goal: at most 2)\n",
              f.catch_up, ratio(f.after_end, f.catch_up));
  std::printf("    unchanged pass over the settled tree %5.2f s   ratio %6.2f\n", f.unchanged,
              ratio(f.after_end, f.unchanged));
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
  const std::string wal = db + "-wal";
  {
    auto conn = open_index_connection(db);
    if (!conn.ok() || !ensure_schema(*conn).ok() || !insert_scan_root(*conn, root, 1).ok()) {
      return 1;
    }
  }
  auto shared = std::make_shared<IndexShared>(db, EventEmitter());
  if (!sync_all_roots(*shared).ok()) return 1;
  const auto pass_time = [&] {
    const auto began = Clock::now();
    (void)sync_all_roots(*shared);
    return seconds(Clock::now() - began);
  };
  const std::string unpack = "tar xf '" + archive + "' -C '" + root + "'";
  const auto tar_x = [&] { return std::system(unpack.c_str()) == 0; };
  const auto rm_rf = [&] { fs::remove_all(root + "/unpacked"); };
  const int written = files * 4 / 5;
  // Written into folders that are already there, so already watched: the events queue up.
  const auto write_many = [&] { make_files(root + "/overflow", written); };
  const auto unwrite = [&] {
    for (const auto& folder : fs::directory_iterator(root + "/overflow")) {
      for (const auto& file : fs::directory_iterator(folder.path())) fs::remove(file.path());
    }
  };
  write_many();
  unwrite();

  // One burst with the watcher running, then the same burst from the same index with none, and
  // a pass after it. `undo` takes the tree back to where the burst started.
  const auto measure = [&](const std::function<void()>& burst, const std::function<void()>& undo,
                           bool stop_watcher) {
    Figures f;
    auto conn = open_index_connection(db);
    if (!conn.ok()) return f;
    {
      quillo::testing::WatchingChild child(db, WatchSettings{});
      if (!child.problem().empty()) return f;
      if (stop_watcher) child.stop_process();
      const auto began = Clock::now();
      burst();
      // What the index must come to. Walked while a stopped watcher is still stopped, so that
      // the walk does not take the machine from its rescan.
      std::set<std::string> want;
      if (stop_watcher) {
        want = walk(root);
        child.continue_process();
      }
      const auto ended = Clock::now();
      if (!stop_watcher) want = walk(root);
      f.largest_wal = file_size(wal);
      if (auto at = converge(*conn, want, wal, f.largest_wal)) {
        f.after_end = seconds(*at - ended);
        f.after_start = seconds(*at - began);
      }
    }
    f.unchanged = pass_time();
    undo();
    (void)pass_time();
    burst();
    f.catch_up = pass_time();
    return f;
  };

  print("tar x", files, measure([&] { (void)tar_x(); }, rm_rf, false));
  print("rm -rf", files,
        measure(
            rm_rf, [&] { (void)tar_x(); }, false));
  print("written while stopped", written, measure(write_many, unwrite, true));

  fs::remove_all(dir);
  return 0;
}
