/*
 * Plans and writes a synthetic tree of sparse files, driven by command-line flags. The entry point
 * turns flags into options, and the generator plans the folder list in memory, makes the
 * directories, then creates files in randomly picked folders. Random choices come from one seeded
 * generator shared by the folder and file phases, so adding, removing or reordering a draw changes
 * what follows it. Failures come back as error results, leaving on disk whatever was already
 * written.
 */
#include "support/corpus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string_view>

namespace quillo::bench {

namespace {

constexpr std::array<std::string_view, 7> kTopFolders = {
    "Documents", "Pictures", "Music", "Projects", "Downloads", "Desktop", "Archive"};

constexpr std::array<std::string_view, 64> kWords = {
    "report",  "invoice",   "budget",       "notes",  "meeting", "draft",    "final",   "summary",
    "photo",   "holiday",   "family",       "scan",   "receipt", "contract", "project", "design",
    "mockup",  "slides",    "presentation", "letter", "resume",  "tax",      "bank",    "statement",
    "travel",  "wedding",   "birthday",     "garden", "kitchen", "recipe",   "workout", "plan",
    "roadmap", "quarterly", "annual",       "client", "Acme",    "Müller",   "café",    "Zoë",
    "data",    "export",    "backup",       "old",    "new",     "copy",     "review",  "spec",
    "minutes", "agenda",    "lecture",      "thesis", "chapter", "paper",    "figure",  "sketch",
    "track",   "album",     "live",         "demo",   "mix",     "clip",     "screen",  "capture"};

// An extension is stored without its dot, and an empty one yields a file name with no suffix.
struct Ext {
  std::string_view ext;
  int weight;
  double median_size;  // bytes
};

// The chance of an entry is its weight over the sum of the weights, 759, so jpg takes 120 of 759
// files on average.
constexpr std::array<Ext, 28> kExtensions = {{
    {"jpg", 120, 2.5e6}, {"png", 60, 4e5},   {"heic", 20, 2e6}, {"pdf", 70, 8e5},
    {"docx", 40, 6e4},   {"xlsx", 25, 4e4},  {"pptx", 10, 3e6}, {"txt", 40, 4e3},
    {"md", 25, 5e3},     {"csv", 15, 2e5},   {"json", 30, 8e3}, {"cpp", 40, 1.2e4},
    {"h", 30, 4e3},      {"py", 30, 6e3},    {"js", 35, 9e3},   {"ts", 30, 7e3},
    {"html", 15, 2e4},   {"css", 10, 6e3},   {"mp3", 40, 5e6},  {"flac", 8, 3e7},
    {"mp4", 15, 8e7},    {"mov", 6, 2e8},    {"zip", 12, 2e7},  {"tar.gz", 4, 5e7},
    {"log", 10, 1e5},    {"svg", 10, 1.5e4}, {"epub", 4, 2e6},  {"", 5, 2e3},
}};

class Names {
 public:
  explicit Names(uint64_t seed) : rng_(seed) {
    int total = 0;
    for (const auto& e : kExtensions) total += e.weight;
    ext_total_ = total;
  }

  // Gives 0 to n - 1 inclusive; n must not be 0, because n - 1 would wrap to the largest uint64_t.
  uint64_t below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
  double unit() { return std::uniform_real_distribution<double>(0, 1)(rng_); }

  std::string word() { return std::string(kWords[below(kWords.size())]); }

  // One draw r is tested against rising limits, so below depth 1 the shares are 15% numbered, 10%
  // joined pairs, 7% "src" and the remaining 68% a single capitalised word.
  std::string folder_name(int depth) {
    const double r = unit();
    if (depth == 1 && r < 0.3) return std::to_string(2015 + below(11));  // year folders
    if (r < 0.15) return word() + " " + std::to_string(1 + below(40));
    if (r < 0.25) return capitalise(word()) + "_" + word();
    if (r < 0.32) return "src";
    return capitalise(word());
  }

  // Weighted pick: subtracts weights until the remainder falls inside one. A pick of 130 passes
  // jpg (120), leaving 10, which is under 60 and so selects png.
  const Ext& extension() {
    int pick = static_cast<int>(below(static_cast<uint64_t>(ext_total_)));
    for (const auto& e : kExtensions) {
      if (pick < e.weight) return e;
      pick -= e.weight;
    }
    // Not reached while ext_total_ equals the sum of the weights, since pick starts below it.
    return kExtensions[0];
  }

  // Stems may repeat; generate_corpus settles clashes when it opens the file. Because r is reused,
  // a jpg or heic that misses the IMG_ form has r of at least 0.6 and so gets no second word.
  std::string file_stem(const Ext& ext) {
    const double r = unit();
    if ((ext.ext == "jpg" || ext.ext == "heic") && r < 0.6) {
      return "IMG_" + std::to_string(1000 + below(9000));
    }
    std::string stem = word();
    if (r < 0.5) stem += (r < 0.25 ? "_" : " ") + word();
    if (unit() < 0.4) stem += "-" + std::to_string(1 + below(300));
    if (unit() < 0.1) stem += " v" + std::to_string(1 + below(5));
    return stem;
  }

  // The median of a log-normal is exp of its first parameter, hence the log. With 1.2 as the
  // spread, about two thirds of sizes lie within a factor of 3.3 of the median; the cap of 4e9
  // bytes cuts the long tail.
  int64_t size_for(const Ext& ext) {
    std::lognormal_distribution<double> d(std::log(ext.median_size), 1.2);
    const double s = d(rng_);
    return s < 0 ? 0 : static_cast<int64_t>(std::min(s, 4e9));
  }

 private:
  // Changes ASCII letters only, so "café" becomes "Café" and multi-byte characters stay intact.
  static std::string capitalise(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
  }

  std::mt19937_64 rng_;
  int ext_total_ = 0;
};

std::string os_error(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// An existing path counts as success because drawn names can repeat under one parent; both entries
// then stand for the same directory.
bool make_dir(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

Result<CorpusSummary> generate_corpus(const CorpusOptions& options) {
  if (options.root.empty()) return make_error("the corpus needs a folder");
  std::error_code ec;
  std::filesystem::create_directories(options.root, ec);
  if (ec) return make_error("cannot create " + options.root + ": " + ec.message());

  Names names(options.seed);
  struct Folder {
    std::string path;
    int depth;
  };
  std::vector<Folder> folders;
  for (const auto& top : kTopFolders) {
    folders.push_back({options.root + "/" + std::string(top), 1});
  }
  // The default 100,000 files at 20 per folder ask for 5,000 folders. The top folders are the
  // minimum, and the inner max keeps the divisor at 1 or more.
  const uint64_t wanted_folders = std::max<uint64_t>(
      folders.size(), static_cast<uint64_t>(static_cast<double>(options.files) /
                                            std::max(1.0, options.files_per_folder)));
  // Parents are drawn by depth, so that most folders sit a few levels down and a few branches
  // reach the deepest level, as in a real home folder.
  constexpr std::array<int, 12> kParentDepthWeights = {0, 14, 22, 22, 16, 10, 7, 4, 3, 1, 1, 1};
  // Indexes into folders, grouped by depth; slot 0 stays empty because the top folders are at
  // depth 1.
  std::vector<std::vector<size_t>> by_depth(static_cast<size_t>(options.max_depth) + 1);
  for (size_t i = 0; i < folders.size(); ++i) by_depth[1].push_back(i);
  while (folders.size() < wanted_folders) {
    // With max_depth 9, depths 1 to 8 can be parents and total 98. A pick of 40 leaves 26 after
    // depth 1 and 4 after depth 2, so depth 3 is chosen.
    int total = 0;
    for (int d = 1; d < options.max_depth && d < static_cast<int>(kParentDepthWeights.size());
         ++d) {
      total += kParentDepthWeights[static_cast<size_t>(d)];
    }
    int pick = static_cast<int>(names.below(static_cast<uint64_t>(std::max(total, 1))));
    int depth = 1;
    for (int d = 1; d < options.max_depth && d < static_cast<int>(kParentDepthWeights.size());
         ++d) {
      if (pick < kParentDepthWeights[static_cast<size_t>(d)]) {
        depth = d;
        break;
      }
      pick -= kParentDepthWeights[static_cast<size_t>(d)];
    }
    while (depth > 1 && by_depth[static_cast<size_t>(depth)].empty()) --depth;
    // The fallback above stops at depth 1 at the latest, where the top folders guarantee a
    // candidate.
    const auto& candidates = by_depth[static_cast<size_t>(depth)];
    // Copied rather than referenced, since the push_back below may reallocate folders.
    const Folder parent = folders[candidates[names.below(candidates.size())]];
    if (parent.depth >= options.max_depth) continue;
    // Must run before the push_back: the current size is the index the new folder will get.
    by_depth[static_cast<size_t>(parent.depth) + 1].push_back(folders.size());
    folders.push_back({parent.path + "/" + names.folder_name(parent.depth + 1), parent.depth + 1});
  }
  CorpusSummary summary;
  // Parents were appended before their children, so creating in list order needs no recursive
  // mkdir.
  for (const auto& f : folders) {
    if (!make_dir(f.path)) return make_error(os_error("cannot create", f.path));
  }
  summary.folders = folders.size();

  // Ages are repeatable for a seed, but they count back from the current time, so absolute
  // timestamps differ between runs.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const int64_t five_years = 5LL * 365 * 24 * 3600;
  for (uint64_t i = 0; i < options.files; ++i) {
    const Folder& folder = folders[names.below(folders.size())];
    const Ext& ext = names.extension();
    std::string stem = names.file_stem(ext);
    std::string path;
    int fd = -1;
    // O_EXCL makes a taken name fail with EEXIST instead of overwriting it; a second "notes.txt"
    // becomes "notes (2).txt". Other errors end the run.
    for (int attempt = 1; fd < 0; ++attempt) {
      path = folder.path + "/" + stem;
      if (attempt > 1) path += " (" + std::to_string(attempt) + ")";
      if (!ext.ext.empty()) path += "." + std::string(ext.ext);
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 && errno != EEXIST) return make_error(os_error("cannot create", path));
    }
    const int64_t size = names.size_for(ext);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = now - static_cast<int64_t>(names.below(five_years));
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // Times are set after the resize, because ftruncate itself can update the modification time.
    const bool ok = ::ftruncate(fd, size) == 0 && ::futimens(fd, times) == 0;
    ::close(fd);
    if (!ok) return make_error(os_error("cannot size", path));
    ++summary.files;
  }
  return summary;
}

namespace {

// Accepts plain decimal digits only: "12k", "-5", an empty text and values beyond 64 bits are
// refused.
bool read_number(std::string_view text, uint64_t& out) {
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && !text.empty();
}

}  // namespace

// Without an "=", the whole argument is the key and the value is empty, so a bare "--files" is an
// error. On failure args is untouched, though earlier flags may already have changed options.
Status parse_corpus_flags(std::vector<std::string>& args, CorpusOptions& options) {
  std::vector<std::string> rest;
  for (const auto& arg : args) {
    const auto eq = arg.find('=');
    const std::string key = arg.substr(0, eq);
    const std::string_view value =
        eq == std::string::npos ? std::string_view() : std::string_view(arg).substr(eq + 1);
    uint64_t n = 0;
    if (key == "--files" || key == "--seed" || key == "--max-depth") {
      if (!read_number(value, n)) return make_error("bad value for " + key + ": " + arg);
      if (key == "--files") options.files = n;
      if (key == "--seed") options.seed = n;
      // A depth of 0 is raised to 1, the level the top folders occupy.
      if (key == "--max-depth") options.max_depth = static_cast<int>(std::max<uint64_t>(n, 1));
    } else if (key == "--corpus") {
      if (value.empty()) return make_error("--corpus needs a folder");
      options.root = std::string(value);
    } else {
      rest.push_back(arg);
    }
  }
  args = std::move(rest);
  return {};
}

// Exits with 2 for bad or missing flags, before touching the disk, and with 1 when generation
// fails.
int corpus_main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  CorpusOptions options;
  if (Status s = parse_corpus_flags(args, options); !s) {
    std::fprintf(stderr, "%s\n", s.error_text().c_str());
    return 2;
  }
  if (options.root.empty()) {
    std::fprintf(stderr, "usage: --corpus=FOLDER [--files=N] [--seed=N] [--max-depth=N]\n");
    return 2;
  }
  auto summary = generate_corpus(options);
  if (!summary) {
    std::fprintf(stderr, "%s\n", summary.error_text().c_str());
    return 1;
  }
  std::printf("corpus %s: %llu files in %llu folders\n", options.root.c_str(),
              static_cast<unsigned long long>(summary->files),
              static_cast<unsigned long long>(summary->folders));
  return 0;
}

}  // namespace quillo::bench
