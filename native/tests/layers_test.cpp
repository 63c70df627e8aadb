// The source tree's layers: each folder may include its own headers and those of the layers
// below it, never those above. Lowest first:
//   platform ← json ← index ← {cleanup, duplicates} ← ai ← {app, commands} ← {shell, mcp} ← main
// Folders on one layer may include one another. A folder that is on no layer fails the test, so
// a new one is placed on purpose rather than by whichever include it happens to gain first.
//
// Only the platform layer reaches the file system and the kernel, through its table of system
// calls, so a test can stand in for any of them there: no other folder includes the system's
// headers for files, folders, watching or randomness, nor <filesystem>.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace quillo {
namespace {

namespace fs = std::filesystem;

const std::map<std::string, int>& layer_ranks() {
  static const std::map<std::string, int> ranks = {
      {"platform", 0}, {"json", 1},     {"index", 2}, {"cleanup", 3}, {"duplicates", 3}, {"ai", 4},
      {"app", 5},      {"commands", 5}, {"shell", 6}, {"mcp", 6},     {"main", 7},
  };
  return ranks;
}

// The folder a path under native/src belongs to: lib/<folder>/..., <folder>/..., or the
// program's entry point.
std::string folder_of(const std::string& path) {
  std::string rest = path;
  if (rest.rfind("lib/", 0) == 0) rest = rest.substr(4);
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return rest == "main.cpp" ? "main" : rest;
  return rest.substr(0, slash);
}

struct Include {
  std::string file;      // the including file, relative to native/src
  std::string included;  // as written between the quotes
};

// Every edge that goes up the layers or touches a folder on no layer, as readable lines.
std::vector<std::string> layer_faults(const std::vector<Include>& includes) {
  const auto& ranks = layer_ranks();
  auto rank = [&](const std::string& folder) -> std::optional<int> {
    const auto it = ranks.find(folder);
    if (it == ranks.end()) return std::nullopt;
    return it->second;
  };
  std::vector<std::string> faults;
  for (const Include& inc : includes) {
    const std::string from = folder_of(inc.file);
    const std::string to = folder_of(inc.included);
    const auto from_rank = rank(from);
    const auto to_rank = rank(to);
    if (!from_rank || !to_rank) {
      faults.push_back(inc.file + " includes " + inc.included + ": " + (!from_rank ? from : to) +
                       " is on no layer");
    } else if (*to_rank > *from_rank) {
      faults.push_back(inc.file + " includes " + inc.included + ": " + from + " is below " + to);
    }
  }
  return faults;
}

// The system headers that declare calls on files, folders, descriptors, watches or randomness.
const std::set<std::string>& system_call_headers() {
  static const std::set<std::string> headers = {
      "dirent.h",      "fcntl.h",     "filesystem",    "linux/openat2.h", "poll.h",
      "sys/eventfd.h", "sys/file.h",  "sys/inotify.h", "sys/random.h",    "sys/stat.h",
      "sys/syscall.h", "sys/xattr.h", "unistd.h",
  };
  return headers;
}

// Files outside the platform layer that still include one of them, and why.
const std::map<std::string, std::set<std::string>>& system_call_exceptions() {
  static const std::map<std::string, std::set<std::string>> exceptions = {
      // _exit: the process ends with no static destructor run under its threads.
      {"lib/shell/desktop.cpp", {"unistd.h"}},
      {"lib/shell/gtk_shell.cpp", {"unistd.h"}},
      // The clean-up lock beside the database: open, flock and close of its file.
      {"lib/cleanup/move_journal.cpp", {"fcntl.h", "sys/file.h", "unistd.h"}},
  };
  return exceptions;
}

// Every system header named above that a file outside the platform layer includes, as
// readable lines. The build's own tools (lib/shell/tools) run at build time, not in the program.
std::vector<std::string> system_call_faults(const std::vector<Include>& system_includes) {
  std::vector<std::string> faults;
  for (const Include& inc : system_includes) {
    if (folder_of(inc.file) == "platform" || inc.file.rfind("lib/shell/tools/", 0) == 0) continue;
    if (system_call_headers().count(inc.included) == 0) continue;
    const auto allowed = system_call_exceptions().find(inc.file);
    if (allowed != system_call_exceptions().end() && allowed->second.count(inc.included)) continue;
    faults.push_back(inc.file + " includes <" + inc.included +
                     ">: only the platform layer calls the system");
  }
  return faults;
}

// The includes of every source under `root`: between quotes, or with `angled`, between angles.
std::vector<Include> read_includes(const fs::path& root, bool angled = false) {
  static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
  static const std::regex angles(R"re(^\s*#\s*include\s*<([^>]+)>)re");
  const std::regex& pattern = angled ? angles : quoted;
  std::vector<Include> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string file = fs::relative(entry.path(), root).generic_string();
    std::ifstream in(entry.path());
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (std::regex_search(line, match, pattern)) out.push_back({file, match[1].str()});
    }
  }
  return out;
}

TEST(LayersTest, NoSourceIncludesALayerAboveItsOwn) {
  const fs::path root = fs::path(QUILLO_SOURCE_DIR) / "native" / "src";
  const std::vector<Include> includes = read_includes(root);
  // The tree is read at all: a wrong root would make every check below pass on nothing.
  ASSERT_FALSE(includes.empty()) << root;
  std::string faults;
  for (const std::string& fault : layer_faults(includes)) faults += fault + "\n";
  EXPECT_EQ(faults, "");
}

TEST(LayersTest, TellsUpwardAndUnplacedEdgesFromAllowedOnes) {
  struct Case {
    Include include;
    bool fault;
  };
  const std::vector<Case> cases = {
      {{"lib/index/watcher.h", "lib/app/state.h"}, true},
      {{"lib/platform/file_steps.cpp", "lib/json/reader.h"}, true},
      {{"duplicates/duplicate_finder.cpp", "lib/ai/client.h"}, true},
      {{"lib/commands/command_table.cpp", "mcp/server.h"}, true},
      {{"mcp/server.cpp", "lib/shell/desktop.h"}, false},  // shell and mcp share a layer
      {{"lib/app/setup.cpp", "lib/commands/dispatcher.h"}, false},
      {{"lib/commands/dispatcher.cpp", "lib/app/state.h"}, false},
      {{"lib/cleanup/executor.cpp", "duplicates/duplicate_group.h"}, false},
      {{"lib/index/store.cpp", "lib/index/store.h"}, false},
      {{"lib/index/store.cpp", "lib/platform/result.h"}, false},
      {{"main.cpp", "mcp/server.h"}, false},
      {{"lib/shell/tools/asset_gen.cpp", "lib/platform/result.h"}, false},
      {{"lib/widgets/list.cpp", "lib/platform/result.h"}, true},  // a folder on no layer
      {{"lib/platform/clock.cpp", "lib/widgets/list.h"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layer_faults({c.include}).size(), c.fault ? 1u : 0u)
        << c.include.file << " -> " << c.include.included;
  }
}

TEST(LayersTest, NothingOutsideThePlatformLayerCallsTheSystemItself) {
  const fs::path root = fs::path(QUILLO_SOURCE_DIR) / "native" / "src";
  const std::vector<Include> includes = read_includes(root, true);
  ASSERT_FALSE(includes.empty()) << root;
  std::string faults;
  for (const std::string& fault : system_call_faults(includes)) faults += fault + "\n";
  EXPECT_EQ(faults, "");
}

TEST(LayersTest, TellsSystemCallsOutsideThePlatformLayerFromAllowedOnes) {
  struct Case {
    Include include;
    bool fault;
  };
  const std::vector<Case> cases = {
      {{"lib/index/folder_tree.cpp", "filesystem"}, true},
      {{"lib/app/page_message.cpp", "sys/random.h"}, true},
      {{"lib/cleanup/file_moves.cpp", "sys/stat.h"}, true},
      {{"mcp/server.cpp", "unistd.h"}, true},
      {{"lib/platform/dir_walker.cpp", "dirent.h"}, false},
      {{"lib/platform/change_notifier.cpp", "sys/inotify.h"}, false},
      {{"lib/shell/tools/asset_gen.cpp", "filesystem"}, false},
      {{"lib/shell/desktop.cpp", "unistd.h"}, false},
      {{"lib/shell/desktop.cpp", "fcntl.h"}, true},  // an exception covers its own headers only
      {{"lib/index/store.cpp", "string"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(system_call_faults({c.include}).size(), c.fault ? 1u : 0u)
        << c.include.file << " -> " << c.include.included;
  }
}

}  // namespace
}  // namespace quillo
