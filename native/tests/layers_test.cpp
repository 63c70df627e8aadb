// The source tree's layers: each folder may include its own headers and those of the layers
// below it, never those above. Lowest first:
//   platform ← json ← index ← {cleanup, duplicates} ← ai ← {app, commands} ← {shell, mcp} ← main
// Folders on one layer may include one another. A folder that is on no layer fails the test, so
// a new one is placed on purpose rather than by whichever include it happens to gain first.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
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

std::vector<Include> read_includes(const fs::path& root) {
  static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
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
      if (std::regex_search(line, match, quoted)) out.push_back({file, match[1].str()});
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

}  // namespace
}  // namespace quillo
