// Measures the duplicate finder on a generated tree against the duplicate finders that Debian
// ships, on the same tree in the same run, and against a plain reader of every candidate file
// (the least reading any exact search must do).
//
//   duplicates_bench [--files N] [--total-mb M] [--dir PATH] [--limit L] [--repeat R]
//
// --dir keeps the tree and its index in PATH and reuses them on the next run with the same
// figures. Every tool runs on a warm page cache: the tree was just written or just read. Each
// measurement is taken R times (3 by default) and the fastest is shown, since other work on the
// machine only ever makes a run slower. The floor and the finder are then measured again cold:
// before each of those runs the candidates' pages are dropped from the page cache
// (posix_fadvise DONTNEED, which needs no privileges), so both read from the disk.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "duplicates/duplicate_finder.h"
#include "lib/index/store.h"
#include "support/duplicates_corpus.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Groups = std::set<std::vector<std::string>>;

constexpr int64_t kSmallestSize = 32768;
// The floor's reads: of the sizes tried (128 KiB to the largest file), the fastest here.
constexpr size_t kFloorReadBlock = 128 << 10;

struct Timing {
  double wall = 0;
  double cpu = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double self_cpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

int g_repeat = 3;

Timing fastest(Timing a, Timing b) { return b.wall < a.wall ? b : a; }

template <class F>
Timing time_in_process_once(F&& f) {
  double cpu0 = self_cpu();
  auto t0 = std::chrono::steady_clock::now();
  f();
  Timing t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t.cpu = self_cpu() - cpu0;
  return t;
}

template <class F>
Timing time_in_process(F&& f) {
  Timing best = time_in_process_once(f);
  for (int i = 1; i < g_repeat; ++i) best = fastest(best, time_in_process_once(f));
  return best;
}

// Drops the cached pages of every file in `paths`; the next reading of them goes to the disk.
void drop_cached(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// As time_in_process, with the pages of `paths` dropped before each run (not timed).
template <class F>
Timing time_cold(const std::vector<std::string>& paths, F&& f) {
  drop_cached(paths);
  Timing best = time_in_process_once(f);
  for (int i = 1; i < g_repeat; ++i) {
    drop_cached(paths);
    best = fastest(best, time_in_process_once(f));
  }
  return best;
}

// Runs a program with its standard output in `out_file` and its standard error discarded.
Timing run_tool_once(const std::vector<std::string>& argv, const std::string& out_file,
                     const std::string& cwd, bool* ok) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  Timing t;
  *ok = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  if (!*ok) return t;
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t.cpu = seconds(u.ru_utime) + seconds(u.ru_stime);
  *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return t;
}

Timing run_tool(const std::vector<std::string>& argv, const std::string& out_file,
                const std::string& cwd, bool* ok) {
  Timing best = run_tool_once(argv, out_file, cwd, ok);
  for (int i = 1; i < g_repeat && *ok; ++i)
    best = fastest(best, run_tool_once(argv, out_file, cwd, ok));
  return best;
}

// Groups as blank-line separated blocks of paths, one per line.
Groups read_blocks(const std::string& file) {
  Groups groups;
  std::ifstream in(file);
  std::string line;
  std::vector<std::string> block;
  auto flush = [&] {
    if (block.size() >= 2) {
      std::sort(block.begin(), block.end());
      groups.insert(block);
    }
    block.clear();
  };
  while (std::getline(in, line)) {
    if (line.empty())
      flush();
    else
      block.push_back(line);
  }
  flush();
  return groups;
}

// rdfind's results file: "duptype id depth size device inode priority name".
Groups read_rdfind(const std::string& file) {
  std::map<long long, std::vector<std::string>> by_id;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::string type;
    long long id;
    std::string depth, size, dev, ino, prio;
    ss >> type >> id >> depth >> size >> dev >> ino >> prio;
    std::string name;
    std::getline(ss, name);
    if (!name.empty() && name[0] == ' ') name.erase(0, 1);
    if (type.rfind("DUPTYPE", 0) != 0) continue;
    by_id[std::llabs(id)].push_back(name);
  }
  Groups groups;
  for (auto& [id, paths] : by_id) {
    if (paths.size() < 2) continue;
    std::sort(paths.begin(), paths.end());
    groups.insert(paths);
  }
  return groups;
}

Groups at_least(const Groups& groups, const std::map<std::string, int64_t>& sizes) {
  Groups kept;
  for (const auto& g : groups) {
    auto it = sizes.find(g.front());
    if (it != sizes.end() && it->second >= kSmallestSize) kept.insert(g);
  }
  return kept;
}

void report(const char* name, const Timing& t, const std::string& groups, const std::string& note) {
  std::printf("%-28s wall %8.3f s   cpu %8.3f s   %s %s\n", name, t.wall, t.cpu, groups.c_str(),
              note.c_str());
}

std::string describe(const Groups& g) { return std::to_string(g.size()) + " groups"; }

std::string compare(const Groups& mine, const Groups& reference) {
  if (mine == reference) return "(same groups as jdupes)";
  size_t missing = 0, extra = 0;
  for (const auto& g : reference) missing += !mine.count(g);
  for (const auto& g : mine) extra += !reference.count(g);
  return "(DIFFERS from jdupes: " + std::to_string(missing) + " missing, " + std::to_string(extra) +
         " extra)";
}

}  // namespace

int main(int argc, char** argv) {
  quillo::bench::DuplicatesCorpusSpec spec;
  std::string dir;
  uint64_t limit = UINT64_MAX;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--files") {
      spec.files = std::stoul(argv[i + 1]);
    } else if (flag == "--total-mb") {
      spec.total_bytes = std::stoull(argv[i + 1]) << 20;
    } else if (flag == "--dir") {
      dir = argv[i + 1];
    } else if (flag == "--limit") {
      limit = std::stoull(argv[i + 1]);
    } else if (flag == "--repeat") {
      g_repeat = std::max(1, std::stoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  bool keep = !dir.empty();
  if (dir.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "quillo-dups-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    dir = tmpl;
  }
  fs::create_directories(dir);
  dir = fs::canonical(dir).string();
  const std::string tree = dir + "/tree";
  const std::string db_path = dir + "/quillo.sqlite";
  const std::string marker = dir + "/corpus-" + std::to_string(spec.files) + "-" +
                             std::to_string(spec.total_bytes) + ".done";

  if (!fs::exists(marker)) {
    fs::remove_all(tree);
    fs::remove(db_path);
    std::printf("writing %zu files, %llu MiB under %s ...\n", spec.files,
                static_cast<unsigned long long>(spec.total_bytes >> 20), tree.c_str());
    std::fflush(stdout);
    auto corpus = quillo::bench::write_duplicates_corpus(tree, spec);
    std::printf("  %zu files, %.1f MiB, %zu planted groups holding %zu files\n",
                corpus.paths.size(), static_cast<double>(corpus.bytes) / 1048576.0,
                corpus.planted_groups, corpus.planted_in_groups);
    auto conn = quillo::index::open_index_connection(db_path);
    if (!conn.ok()) {
      std::fprintf(stderr, "open: %s\n", conn.error_text().c_str());
      return 1;
    }
    if (auto s = quillo::index::ensure_schema(*conn); !s.ok()) {
      std::fprintf(stderr, "schema: %s\n", s.error_text().c_str());
      return 1;
    }
    for (size_t i = 0; i < corpus.paths.size(); i += 500) {
      auto tx = quillo::index::Transaction::begin(*conn);
      if (!tx.ok()) return 1;
      for (size_t j = i; j < std::min(corpus.paths.size(), i + 500); ++j) {
        if (auto s = quillo::index::index_file(*conn, corpus.paths[j], tree); !s.ok()) {
          std::fprintf(stderr, "index %s: %s\n", corpus.paths[j].c_str(), s.error_text().c_str());
          return 1;
        }
      }
      if (!tx->commit().ok()) return 1;
    }
    std::ofstream(marker).put('\n');
  }

  // Sizes on disk, and the files that share a size of at least 32 KiB.
  std::map<std::string, int64_t> sizes;
  std::map<int64_t, std::vector<std::string>> by_size;
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    if (!e.is_regular_file()) continue;
    auto s = static_cast<int64_t>(e.file_size());
    sizes[e.path().string()] = s;
    total += static_cast<uint64_t>(s);
    if (s >= kSmallestSize) by_size[s].push_back(e.path().string());
  }
  size_t shared_sizes = 0;
  for (const auto& [s, paths] : by_size) shared_sizes += paths.size() >= 2;
  std::printf(
      "tree: %zu files, %.1f MiB; %zu sizes of 32 KiB or more shared by two or more files%s\n",
      sizes.size(), static_cast<double>(total) / 1048576.0, shared_sizes,
      shared_sizes > 2000 ? " (more than the 2,000 the finder examines!)" : "");

  // The reading floor: every candidate read once, one after the other, on one thread. The reads
  // go into one buffer small enough to stay in the processor's cache: copying into a buffer the
  // size of the largest file (megabytes) is slower, and would make the floor too easy to meet.
  std::vector<char> big(kFloorReadBlock);
  uint64_t floor_bytes = 0;
  std::vector<std::string> candidates;
  for (const auto& [s, paths] : by_size) {
    if (paths.size() >= 2) candidates.insert(candidates.end(), paths.begin(), paths.end());
  }
  auto read_floor = [&] {
    floor_bytes = 0;
    for (const auto& [s, paths] : by_size) {
      if (paths.size() < 2) continue;
      for (const auto& p : paths) {
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n;
        while ((n = ::read(fd, big.data(), big.size())) > 0) floor_bytes += static_cast<size_t>(n);
        ::close(fd);
      }
    }
  };
  auto floor = time_in_process(read_floor);

  Groups ours;
  size_t our_count = 0;
  bool our_ok = true;
  std::string our_error;
  auto run_finder = [&] {
    ours.clear();
    auto r = quillo::duplicates::find_duplicate_groups(db_path, limit);
    if (!r.ok()) {
      our_ok = false;
      our_error = r.error_text();
      return;
    }
    our_count = r->size();
    for (const auto& g : *r) {
      std::vector<std::string> paths;
      for (const auto& f : g.files) paths.push_back(f.path);
      std::sort(paths.begin(), paths.end());
      ours.insert(paths);
    }
  };
  auto mine = time_in_process(run_finder);
  size_t cut_count = 0;
  auto cut = time_in_process([&] {
    auto r = quillo::duplicates::find_duplicate_groups(db_path, 50);
    if (r.ok()) cut_count = r->size();
  });

  const std::string work = dir + "/tool-output";
  fs::create_directories(work);
  bool ok_j, ok_f, ok_r;
  auto tj = run_tool({"jdupes", "-r", "-q", tree}, work + "/jdupes.txt", work, &ok_j);
  auto tf = run_tool({"fdupes", "-r", "-q", tree}, work + "/fdupes.txt", work, &ok_f);
  auto tr = run_tool({"rdfind", "-dryrun", "true", tree}, work + "/rdfind.out", work, &ok_r);

  Groups jd = at_least(read_blocks(work + "/jdupes.txt"), sizes);
  Groups fd = at_least(read_blocks(work + "/fdupes.txt"), sizes);
  Groups rd = at_least(read_rdfind(work + "/results.txt"), sizes);

  std::printf("\nwarm page cache; groups counted over files of 32 KiB or more\n");
  report("reading floor (1 thread)", floor, std::to_string(floor_bytes >> 20) + " MiB read", "");
  if (our_ok) {
    report("find_duplicate_groups", mine, describe(ours), compare(ours, jd));
  } else {
    report("find_duplicate_groups", mine, "failed:", our_error);
  }
  if (our_ok && floor.wall > 0) {
    std::printf("%-28s %8.2f x the reading floor (goal 1.20 or less)\n", "find_duplicate_groups",
                mine.wall / floor.wall);
  }
  report("find_duplicate_groups 50", cut, std::to_string(cut_count) + " groups", "(limit 50)");
  report("jdupes -r", tj, ok_j ? describe(jd) : "failed", "");
  if (our_ok && tj.wall > 0) {
    std::printf("%-28s %8.2f x jdupes\n", "find_duplicate_groups", mine.wall / tj.wall);
  }
  report("fdupes -r", tf, ok_f ? describe(fd) : "failed", ok_f ? compare(fd, jd) : "");
  report("rdfind -dryrun true", tr, ok_r ? describe(rd) : "failed", ok_r ? compare(rd, jd) : "");

  // Cold: the same reading from the disk. The finder's groups are compared once more, since
  // slower reads change how its threads interleave.
  auto cold_floor = time_cold(candidates, read_floor);
  auto cold_mine = time_cold(candidates, run_finder);
  std::printf("\ncold page cache (candidates dropped before each run)\n");
  report("reading floor (1 thread)", cold_floor, std::to_string(floor_bytes >> 20) + " MiB read",
         "");
  if (our_ok) {
    report("find_duplicate_groups", cold_mine, describe(ours), compare(ours, jd));
    if (cold_floor.wall > 0) {
      std::printf("%-28s %8.2f x the reading floor (goal 1.20 or less)\n", "find_duplicate_groups",
                  cold_mine.wall / cold_floor.wall);
    }
  }
  (void)our_count;

  if (!keep) fs::remove_all(dir);
  return 0;
}
