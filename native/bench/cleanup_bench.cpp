// Clean-up benchmark: stashes many small indexed files and undoes the stash, once within one
// volume and once onto another (a memory file system mounted for the run), and prints each
// time beside `mv` of the same files to the same places and back in the same run.
//
// Goal: the stash and the undo on one volume within 5 times what mv takes.
//
// Usage: cleanup_bench [--files=N] [--work=FOLDER]
//   --files  the files stashed (default 10000)
//   --work   where the files live (default /var/tmp); the other volume is mounted inside it
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/cleanup/executor.h"
#include "lib/cleanup/history.h"
#include "lib/index/store.h"
#include "lib/platform/poison_mutex.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "cleanup_bench: %s\n", what.c_str());
  std::exit(1);
}

void write_files(const std::string& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    std::ofstream(folder + "/note " + std::to_string(i) + ".txt") << "note number " << i << "\n";
  }
}

// mv of every file of `from` into `to` and back, by the system's own mv; seconds each way.
std::pair<double, double> time_mv(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  const auto run = [](const std::string& a, const std::string& b) {
    const std::string cmd =
        "cd '" + a + "' && find . -maxdepth 1 -type f -print0 | xargs -0 mv -t '" + b + "'";
    const auto start = Clock::now();
    if (std::system(cmd.c_str()) != 0) fail("mv failed: " + cmd);
    return seconds(Clock::now() - start);
  };
  const double there = run(from, to);
  const double back = run(to, from);
  return {there, back};
}

struct Times {
  double stash = 0;
  double undo = 0;
};

Times time_cleanup(const std::string& work, const std::string& data, int count) {
  const std::string root = work + "/root";
  const std::string files = root + "/notes";
  write_files(files, count);
  auto conn = quillo::index::open_index_connection(work + "/index.sqlite");
  if (!conn) fail(conn.error_text());
  if (auto s = quillo::index::ensure_schema(*conn); !s) fail(s.error_text());
  if (auto s = quillo::index::insert_scan_root(*conn, root, 1); !s) fail(s.error_text());
  quillo::cleanup::CleanupSuggestion suggestion;
  suggestion.title = "Old notes";
  suggestion.action = "stash";
  {
    auto tx = quillo::index::Transaction::begin(*conn, quillo::index::TransactionKind::kImmediate);
    if (!tx) fail(tx.error_text());
    for (const auto& e : fs::directory_iterator(files)) {
      if (auto s = quillo::index::index_file(*conn, e.path().string(), root); !s)
        fail(s.error_text());
      quillo::index::FileRecord r;
      r.path = e.path().string();
      r.source_root = root;
      suggestion.files.push_back(r);
    }
    if (auto s = tx->commit(); !s) fail(s.error_text());
  }
  quillo::platform::PoisonMutex<quillo::index::Connection> db(std::move(*conn));
  quillo::cleanup::ExecuteEnv env;
  env.data_folder = [&]() -> quillo::Result<std::string> { return data; };

  Times t;
  auto start = Clock::now();
  auto done = quillo::cleanup::execute_cleanup_suggestion(db, suggestion, std::nullopt, env);
  t.stash = seconds(Clock::now() - start);
  if (!done) fail("stash: " + done.error_text());
  if (done->files.size() != static_cast<size_t>(count)) fail("stash moved too few files");
  start = Clock::now();
  auto undone = quillo::cleanup::revert_organization_action(db, done->id);
  t.undo = seconds(Clock::now() - start);
  if (!undone) fail("undo: " + undone.error_text());
  return t;
}

void report(const char* what, const Times& t, std::pair<double, double> mv) {
  std::printf(
      "%-18s stash %7.3f s  mv %7.3f s  ratio %6.2fx | undo %7.3f s  mv back %7.3f s  ratio "
      "%6.2fx\n",
      what, t.stash, mv.first, t.stash / mv.first, t.undo, mv.second, t.undo / mv.second);
}

}  // namespace

int main(int argc, char** argv) {
  int count = 10000;
  std::string base = "/var/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--files=", 0) == 0)
      count = std::atoi(arg.c_str() + 8);
    else if (arg.rfind("--work=", 0) == 0)
      base = arg.substr(7);
    else
      fail("unknown argument " + arg);
  }
  std::string pattern = base + "/quillo-cleanup-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a folder in " + base);
  const std::string work = pattern;
  std::printf("%d files of a few bytes each, in %s\n", count, work.c_str());

  {
    const std::string one = work + "/one";
    const Times t = time_cleanup(one, one + "/data", count);
    const auto mv = time_mv(one + "/root/notes", one + "/mv-target");
    report("one volume", t, mv);
  }

  const std::string other = work + "/other-volume";
  fs::create_directories(other);
  if (::geteuid() != 0) {
    std::printf("across two volumes: skipped (mounting a memory file system needs root)\n");
  } else if (::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=512m") != 0) {
    std::printf("across two volumes: skipped (mount failed: %s)\n", std::strerror(errno));
  } else {
    const std::string two = work + "/two";
    const Times t = time_cleanup(two, other + "/data", count);
    const auto mv = time_mv(two + "/root/notes", other + "/mv-target");
    report("across two volumes", t, mv);
    ::umount2(other.c_str(), MNT_DETACH);
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
