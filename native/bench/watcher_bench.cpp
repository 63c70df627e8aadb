// Watcher burst benchmark: one batch of many new files is handed to the watcher's change handler
// while another connection of the index keeps writing, as a clean-up or a pass would.
//
// Prints that writer's longest wait while the burst is written in the watcher's bounded
// transactions (goal: well under half of its 2,000 ms busy limit), beside the same wait while the
// same burst is written in one unbounded transaction, measured in the same run, as a ratio.
//
// Usage: watcher_bench [--files=N] [--work=FOLDER]
//   --files   the new files in the burst (default 50000)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/index/index_shared.h"
#include "lib/index/store.h"
#include "lib/index/watcher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBusyLimitMs = 2'000;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Run {
  Clock::duration longest_wait{};
  Clock::duration burst{};
  int writes = 0;
  int failures = 0;
  bool ok = false;
};

// Writes the burst through the handler on a thread of its own while this thread writes a row
// every 5 ms on a connection of its own; the database starts empty of files each time.
Run run_burst(const std::string& db_path, const std::string& root,
              const std::vector<std::string>& batch, size_t chunk_rows,
              std::chrono::milliseconds chunk_time) {
  Run run;
  auto conn = quillo::index::open_index_connection(db_path);
  if (!conn.ok() || !conn->exec("DELETE FROM files").ok()) return run;
  auto other = quillo::index::open_index_connection(db_path);
  if (!other.ok() || sqlite3_busy_timeout(other->raw(), kBusyLimitMs) != SQLITE_OK) return run;

  quillo::index::WatchTarget target;
  target.roots = {root};
  target.shared =
      std::make_shared<quillo::index::IndexShared>(db_path, quillo::index::EventEmitter{});
  target.chunk_rows = chunk_rows;
  target.chunk_time = chunk_time;
  std::vector<quillo::platform::DebouncedEvent> events;
  for (const auto& p : batch) events.push_back({p, quillo::platform::DebouncedKind::kQuiet});

  std::atomic<bool> done{false};
  const auto started = Clock::now();
  std::thread watcher([&] {
    quillo::index::handle_debounced_events(target, quillo::platform::DebounceDelivery(events));
    run.burst = Clock::now() - started;
    done.store(true);
  });
  while (!done.load()) {
    const auto began = Clock::now();
    const quillo::Status s = other->exec(
        "INSERT INTO organization_actions (action_type, title, created_at) "
        "VALUES ('move', 'probe', 0)");
    run.longest_wait = std::max(run.longest_wait, Clock::now() - began);
    if (!s.ok()) ++run.failures;
    ++run.writes;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  watcher.join();
  (void)other->exec("DELETE FROM organization_actions");
  run.ok = true;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  size_t files = 50'000;
  std::string work =
      (fs::temp_directory_path() / ("quillo-watcher-bench-" + std::to_string(getpid()))).string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--files=", 0) == 0) files = std::stoull(arg.substr(8));
    if (arg.rfind("--work=", 0) == 0) work = arg.substr(7);
  }
  const std::string root = work + "/Data";
  const std::string db_path = work + "/quillo.sqlite";
  fs::create_directories(root + "/burst");
  {
    auto conn = quillo::index::open_index_connection(db_path);
    if (!conn.ok() || !quillo::index::ensure_schema(*conn).ok() ||
        !quillo::index::insert_scan_root(*conn, root, 1).ok()) {
      std::fprintf(stderr, "cannot make the database in %s\n", work.c_str());
      return 1;
    }
  }
  std::vector<std::string> batch;
  batch.reserve(files);
  for (size_t i = 0; i < files; ++i) {
    batch.push_back(root + "/burst/file-" + std::to_string(i) + ".txt");
    std::ofstream(batch.back()) << "x";
  }

  const Run bounded = run_burst(db_path, root, batch, quillo::index::kWatcherChunkRows,
                                quillo::index::kWatcherChunkTime);
  const Run whole = run_burst(db_path, root, batch, files + 1, std::chrono::hours(1));
  std::error_code ec;
  fs::remove_all(work, ec);
  if (!bounded.ok || !whole.ok) {
    std::fprintf(stderr, "cannot open the database\n");
    return 1;
  }
  for (const auto& [name, run] :
       {std::pair{"bounded transactions", &bounded}, std::pair{"one transaction     ", &whole}}) {
    std::printf(
        "%s: burst of %zu files in %.0f ms; other writer: %d writes, %d gave up, longest "
        "wait %.0f ms\n",
        name, files, ms(run->burst), run->writes, run->failures, ms(run->longest_wait));
  }
  std::printf(
      "longest wait, bounded / one transaction: %.2f (goal: under %d ms, half the busy "
      "limit)\n",
      ms(bounded.longest_wait) / std::max(1.0, ms(whole.longest_wait)), kBusyLimitMs / 2);
  return 0;
}
