// Folder removal benchmark: removes a scan root of many indexed files through the command
// dispatcher while the thread that dispatches keeps turning like the window's event loop and
// sends a file search every 50 ms, as a user typing would.
//
// Meanwhile a writer on a connection of its own writes one file row every 50 ms, as the watcher
// does for a changed file, and the write-ahead log's size is sampled.
//
// Prints the loop's stalls (goal: the longest under 100 ms), the searches' answer times and the
// writer's waits during the removal, beside the same loop, searches and writes run first without
// a removal (the floor that the machine's load alone gives), as ratios, the log's largest size,
// and the removal's own time from the request to its answer.
//
// Usage: remove_root_bench [--files=N] [--others=N] [--floor-seconds=N] [--work=FOLDER]
//   --files          the rows under the removed folder (default 300000)
//   --others         the rows under a folder that stays (default 20000)
//   --floor-seconds  how long the loop runs without a removal first (default 5)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lib/app/shell.h"
#include "lib/app/state.h"
#include "lib/commands/dispatcher.h"
#include "lib/index/store.h"
#include "lib/platform/file_meta.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillo::Result;
using quillo::Status;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Records when its answer came.
class TimedResponder final : public quillo::app::Responder {
 public:
  void resolve(nlohmann::json) override { done(true); }
  void reject(std::string text) override {
    error_ = std::move(text);
    done(false);
  }
  void resolve_json_text(std::string) override { done(true); }

  bool answered() const { return answered_.load(); }
  Clock::time_point at() const { return at_; }
  const std::string& error() const { return error_; }

 private:
  void done(bool) {
    at_ = Clock::now();
    answered_.store(true);
  }
  std::atomic<bool> answered_{false};
  Clock::time_point at_;
  std::string error_;
};

// No windows; blocking jobs run on threads of their own, as the shell's pool grows to do.
class BenchShell final : public quillo::app::Shell {
 public:
  ~BenchShell() override {
    for (auto& t : jobs_) t.join();
  }
  Result<std::string> app_data_dir() override { return quillo::make_error("none"); }
  bool has_window(std::string_view) override { return false; }
  Result<bool> is_visible(std::string_view) override { return false; }
  Status show(std::string_view) override { return {}; }
  Status hide(std::string_view) override { return {}; }
  Status center(std::string_view) override { return {}; }
  Status set_focus(std::string_view) override { return {}; }
  Status unminimize(std::string_view) override { return {}; }
  Status create_window(const quillo::app::WindowDescription&) override { return {}; }
  void emit(std::string_view, const nlohmann::json&) override {}
  void exit(int) override {}
  void spawn_blocking(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    jobs_.emplace_back(std::move(job));
  }
  Status register_global_shortcut(std::string_view,
                                  std::function<void(quillo::app::ShortcutState)>) override {
    return {};
  }
  const std::map<std::string, nlohmann::json>& plugin_settings() const override {
    return settings_;
  }
  Status register_updater() override { return {}; }
  void manage_state(std::shared_ptr<quillo::app::AppState> state) override { state_ = state; }
  std::shared_ptr<quillo::app::AppState> state() override { return state_; }

 private:
  std::mutex mutex_;
  std::vector<std::thread> jobs_;
  std::map<std::string, nlohmann::json> settings_;
  std::shared_ptr<quillo::app::AppState> state_;
};

// Rows like a home folder's: a few levels of folders, a name and an extension each.
Status insert_rows(quillo::index::Connection& conn, const std::string& root, uint64_t count) {
  static const char* const kExtensions[] = {"pdf",  "docx", "jpg", "png", "txt",
                                            "xlsx", "mp3",  "cpp", "md",  "zip"};
  auto txn = quillo::index::Transaction::begin(conn, quillo::index::TransactionKind::kImmediate);
  if (!txn.ok()) return txn.error();
  auto stmt = conn.prepare(
      "INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, "
      "indexed_at, source_root, search_tokens) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!stmt.ok()) return stmt.error();
  for (uint64_t i = 0; i < count; ++i) {
    const char* ext = kExtensions[i % 10];
    const std::string name = "report " + std::to_string(i * 7919 % 100003) + "." + ext;
    const std::string path = root + "/Projects " + std::to_string(i % 37) + "/year " +
                             std::to_string(2000 + i % 23) + "/batch " + std::to_string(i % 211) +
                             "/" + name;
    const std::string tokens = quillo::index::search_tokens_text(name, path);
    const int64_t when = 1'600'000'000 + static_cast<int64_t>(i * 97 % 90'000'000);
    for (const Status& s :
         {stmt->bind_text(1, path), stmt->bind_text(2, name), stmt->bind_text(3, ext),
          stmt->bind_int64(4, static_cast<int64_t>(i * 1013 % 5'000'000)),
          stmt->bind_int64(5, when), stmt->bind_int64(6, when), stmt->bind_int64(7, when),
          stmt->bind_text(8, root), stmt->bind_text(9, tokens)}) {
      if (!s.ok()) return s;
    }
    if (Status s = stmt->run(); !s.ok()) return s;
    stmt->reset();
  }
  return txn->commit();
}

// The q-th percentile (0 to 100) of `values`, nearest rank; 0 for none.
double quantile(std::vector<double> values, int q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t rank = (values.size() * static_cast<size_t>(q) + 99) / 100;
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

uint64_t flag_value(const std::string& arg, const char* name, uint64_t fallback) {
  const std::string prefix = std::string("--") + name + "=";
  return arg.rfind(prefix, 0) == 0 ? std::stoull(arg.substr(prefix.size())) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t files = 300'000;
  uint64_t others = 20'000;
  uint64_t floor_seconds = 5;
  std::string work =
      (fs::temp_directory_path() / ("quillo-remove-bench-" + std::to_string(getpid()))).string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    files = flag_value(arg, "files", files);
    others = flag_value(arg, "others", others);
    floor_seconds = flag_value(arg, "floor-seconds", floor_seconds);
    if (arg.rfind("--work=", 0) == 0) work = arg.substr(7);
  }
  fs::create_directories(work + "/removed");
  fs::create_directories(work + "/stays");
  const std::string db_path = work + "/quillo.sqlite";
  const std::string removed = work + "/removed";
  const std::string stays = work + "/stays";

  auto conn = quillo::index::open_index_connection(db_path);
  if (!conn.ok() || !quillo::index::ensure_schema(*conn).ok()) {
    std::fprintf(stderr, "cannot make the database in %s\n", work.c_str());
    return 1;
  }
  (void)quillo::index::map_for_searches(*conn);
  std::printf("filling: %llu rows to remove, %llu that stay\n",
              static_cast<unsigned long long>(files), static_cast<unsigned long long>(others));
  std::fflush(stdout);
  for (const auto& [root, count] : {std::pair{removed, files}, std::pair{stays, others}}) {
    if (Status s = quillo::index::insert_scan_root(*conn, root, 1); !s.ok()) return 1;
    if (Status s = insert_rows(*conn, root, count); !s.ok()) {
      std::fprintf(stderr, "filling failed: %s\n", s.error_text().c_str());
      return 1;
    }
  }
  (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  int64_t removed_id = 0;
  {
    auto roots = quillo::index::query_scan_roots(*conn);
    if (!roots.ok()) return 1;
    for (const auto& r : *roots) {
      if (r.path == removed) removed_id = r.id;
    }
  }

  BenchShell shell;
  auto index = std::make_shared<quillo::index::IndexShared>(db_path, quillo::index::EventEmitter{});
  shell.manage_state(std::make_shared<quillo::app::AppState>(db_path, index, std::move(*conn)));

  const auto send = [&](const char* name, nlohmann::json args) {
    auto responder = std::make_shared<TimedResponder>();
    quillo::app::InvokeRequest request;
    request.command = name;
    request.args = std::move(args);
    request.responder = responder;
    request.window_label = "main";
    quillo::commands::dispatch_command(shell, std::move(request));
    return responder;
  };

  // The loop: each turn does what the event loop would (here, nothing but a search now and
  // then) and sleeps 1 ms; a turn that took much longer was a stall. A search goes out 50 ms
  // after the last one answered, as a user types on while the results come, so a slow search
  // shows as its own wait rather than as a queue of searches behind it.
  const char* const kWords[] = {"report", "year 2011", "batch 7", "pdf", "projects 3"};
  struct Phase {
    std::vector<double> stalls;    // ms past the 1 ms sleep, every turn
    std::vector<double> searches;  // ms from sending to the answer
  };
  const auto turn_loop = [&](const std::function<bool()>& go_on) {
    Phase phase;
    std::shared_ptr<TimedResponder> out;
    Clock::time_point sent;
    auto last_turn = Clock::now();
    auto next_search = last_turn;
    size_t sent_count = 0;
    while (go_on()) {
      const auto now = Clock::now();
      if (out && out->answered()) {
        if (!out->error().empty())
          std::fprintf(stderr, "search failed: %s\n", out->error().c_str());
        phase.searches.push_back(ms(out->at() - sent));
        next_search = out->at() + std::chrono::milliseconds(50);
        out.reset();
      }
      if (!out && now >= next_search) {
        nlohmann::json request = {{"keywords", kWords[sent_count++ % 5]}, {"limit", 150}};
        sent = now;
        out = send("search_files", {{"request", request}});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto turn = Clock::now();
      phase.stalls.push_back(ms(turn - last_turn) - 1.0);
      last_turn = turn;
    }
    // A search still out counts with the time it took.
    if (out) {
      while (!out->answered()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      phase.searches.push_back(ms(out->at() - sent));
    }
    return phase;
  };

  // The writer: one row under the folder that stays, written again and again, each write in a
  // transaction of its own on a connection of its own, timed from its start to its commit. A
  // write that fails (the busy timeout ran out) counts with the time it took and is counted.
  auto writer_conn = quillo::index::open_index_connection(db_path);
  if (!writer_conn.ok()) return 1;
  std::mutex probe_mutex;
  std::vector<double> writes;
  std::atomic<int> failed_writes{0};
  std::atomic<uint64_t> wal_peak{0};
  std::atomic<bool> probing{true};
  const std::string probe_path = stays + "/probe.txt";
  std::thread writer([&] {
    quillo::platform::FileMeta meta;
    meta.kind = quillo::platform::FileKind::kRegular;
    for (int64_t i = 0; probing.load(); ++i) {
      meta.size_bytes = i;
      meta.modified_at = 1'700'000'000 + i;
      const auto began = Clock::now();
      auto txn = quillo::index::Transaction::begin(*writer_conn,
                                                   quillo::index::TransactionKind::kImmediate);
      Status s = txn.ok()
                     ? quillo::index::index_file_with_meta(*writer_conn, probe_path, meta, stays)
                     : txn.error();
      if (s.ok()) s = txn->commit();
      if (!s.ok()) failed_writes.fetch_add(1);
      {
        std::lock_guard lock(probe_mutex);
        writes.push_back(ms(Clock::now() - began));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::thread wal_sampler([&] {
    while (probing.load()) {
      std::error_code ec;
      const uint64_t size = fs::file_size(db_path + "-wal", ec);
      if (!ec && size > wal_peak.load()) wal_peak.store(size);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The writes and the log's peak since the last call.
  const auto take_probe = [&] {
    std::lock_guard lock(probe_mutex);
    std::vector<double> taken = std::move(writes);
    writes.clear();
    return std::tuple(std::move(taken), failed_writes.exchange(0), wal_peak.exchange(0));
  };

  // The same loop without a removal, for as long as the removal is likely to take at most, is
  // the floor: what this machine's load alone makes of the loop and of a search.
  const auto floor_until = Clock::now() + std::chrono::seconds(floor_seconds);
  (void)take_probe();
  const Phase quiet = turn_loop([&] { return Clock::now() < floor_until; });
  const auto [quiet_writes, quiet_failed, quiet_wal] = take_probe();

  const auto started = Clock::now();
  auto removal = send("remove_scan_root", {{"id", removed_id}});
  const double dispatch_ms = ms(Clock::now() - started);
  Phase busy = turn_loop([&] { return !removal->answered(); });
  busy.stalls.push_back(dispatch_ms);
  const auto removal_time = removal->at() - started;
  const auto [busy_writes, busy_failed, busy_wal] = take_probe();
  probing.store(false);
  writer.join();
  wal_sampler.join();
  if (!removal->error().empty()) {
    std::fprintf(stderr, "the removal failed: %s\n", removal->error().c_str());
    return 1;
  }

  std::printf("removal of %llu files: %.0f ms\n", static_cast<unsigned long long>(files),
              ms(removal_time));
  std::printf("%-28s %10s %10s %10s | %10s %10s %10s\n", "", "median", "p99", "max", "floor med",
              "floor p99", "floor max");
  const auto row = [](const char* label, std::vector<double> during, std::vector<double> floor) {
    std::printf("%-28s %10.1f %10.1f %10.1f | %10.1f %10.1f %10.1f\n", label, quantile(during, 50),
                quantile(during, 99), quantile(during, 100), quantile(floor, 50),
                quantile(floor, 99), quantile(floor, 100));
  };
  row("main-loop stall, ms", busy.stalls, quiet.stalls);
  row("search answer, ms", busy.searches, quiet.searches);
  std::printf("longest main-loop stall: %.1f ms (goal: under 100 ms; floor %.1f ms)\n",
              quantile(busy.stalls, 100), quantile(quiet.stalls, 100));
  row("write of one row, ms", busy_writes, quiet_writes);
  const auto ratio = [](double during, double floor) { return during / std::max(floor, 0.001); };
  std::printf(
      "searches during the removal: %zu, slowest %.0f ms, %.1fx the slowest without it; "
      "median %.1fx\n",
      busy.searches.size(), quantile(busy.searches, 100),
      ratio(quantile(busy.searches, 100), quantile(quiet.searches, 100)),
      ratio(quantile(busy.searches, 50), quantile(quiet.searches, 50)));
  std::printf(
      "writes during the removal: %zu (%d failed), slowest %.0f ms, %.1fx the slowest "
      "without it (%d failed)\n",
      busy_writes.size(), busy_failed, quantile(busy_writes, 100),
      ratio(quantile(busy_writes, 100), quantile(quiet_writes, 100)), quiet_failed);
  std::printf("write-ahead log, largest: %.1f MB during the removal, %.1f MB without it\n",
              static_cast<double>(busy_wal) / 1e6, static_cast<double>(quiet_wal) / 1e6);

  auto check = quillo::index::open_index_connection(db_path);
  if (check.ok()) {
    auto stats = quillo::index::query_dashboard_stats(*check);
    if (stats.ok()) {
      std::printf("rows left: %lld (expected %llu and the writer's row)\n",
                  static_cast<long long>(stats->file_count),
                  static_cast<unsigned long long>(others + 1));
    }
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
