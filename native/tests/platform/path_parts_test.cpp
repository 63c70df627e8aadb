// The path-text pieces every layer takes a path apart with: one table of the edges (empty,
// the root, relative names, repeated and trailing separators, bytes that are no UTF-8).
#include "lib/platform/path_parts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace quillo::platform {
namespace {

// Each test walks a table of literal inputs and compares the answers byte for byte, so no files
// have to exist. The first test sends one path through five functions that take it apart, and a
// row shows where their answers differ for the same text. The second sets two notions of "inside a
// folder" side by side, then covers lookup in a set of folders, joining, and the text range below
// a folder. The checks do not stop a test, so a failing row prints its input and the later rows
// still run.
constexpr std::nullopt_t kNone = std::nullopt;

TEST(PathParts, TakesAPathApart) {
  struct Case {
    std::string_view path;
    std::string_view stripped;
    // Differs from the plain strip only for paths made of separators alone: "//" gives "/" here
    // and an empty text there.
    std::string_view stripped_keeping_root;
    std::string_view final;
    // Skips a closing "." but gives nothing for "..": "/a/." yields "a" and "/a/.." yields none,
    // while the final component is "." and ".." as written.
    std::optional<std::string_view> last;
    // Drops the whole run of separators before the final component but keeps earlier runs:
    // "/a//b//c" gives "/a//b". A lone relative name has no parent.
    std::optional<std::string_view> parent;
  };
  const Case cases[] = {
      {"", "", "", "", kNone, kNone},
      {"/", "", "/", "", kNone, kNone},
      {"//", "", "/", "", kNone, kNone},
      {"a", "a", "a", "a", "a", kNone},
      {"a/", "a", "a", "a", "a", kNone},
      {"/a", "/a", "/a", "a", "a", "/"},
      {"/a/", "/a", "/a", "a", "a", "/"},
      {"//a", "//a", "//a", "a", "a", "/"},
      {"/a/b", "/a/b", "/a/b", "b", "b", "/a"},
      {"/a/b//", "/a/b", "/a/b", "b", "b", "/a"},
      {"/a//b", "/a//b", "/a//b", "b", "b", "/a"},
      {"/a//b//c", "/a//b//c", "/a//b//c", "c", "c", "/a//b"},
      {"a/b", "a/b", "a/b", "b", "b", "a"},
      {"/a/.", "/a/.", "/a/.", ".", "a", "/a"},
      {"/a/..", "/a/..", "/a/..", "..", kNone, "/a"},
      {".", ".", ".", ".", kNone, kNone},
      {"/x\\y", "/x\\y", "/x\\y", "x\\y", "x\\y", "/"},
      {"/bad\xff/n\xfe", "/bad\xff/n\xfe", "/bad\xff/n\xfe", "n\xfe", "n\xfe", "/bad\xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_trailing_separators(c.path), c.stripped) << c.path;
    EXPECT_EQ(strip_trailing_separators_keep_root(c.path), c.stripped_keeping_root) << c.path;
    EXPECT_EQ(final_component(c.path), c.final) << c.path;
    EXPECT_EQ(last_component(c.path), c.last) << c.path;
    EXPECT_EQ(parent_folder(c.path), c.parent) << c.path;
  }
}

TEST(PathParts, JoinsAndComparesFolders) {
  // Whole components (repeated and trailing separators ignored), and the text as the path
  // index orders it.
  struct Case {
    std::string_view path;
    std::string_view folder;
    bool within;
    // Stricter than the component check, since separators count as bytes: "/data/photos" is not
    // within "/data/photos/". An empty folder takes "/any" but not "any".
    bool text_within;
  };
  const Case cases[] = {
      {"/data/photos/a.jpg", "/data/photos", true, true},
      {"/data/photos", "/data/photos", true, true},
      {"/data/photos/", "/data/photos", true, true},
      {"/data/photos/a", "/data/photos/", true, true},
      {"/data/photos", "/data/photos/", true, false},
      {"/data/photos", "/data/photos//", true, false},
      {"/data//photos/x", "/data/photos", true, false},
      {"/data/photos2/a.jpg", "/data/photos", false, false},
      {"/data/photo", "/data/photos", false, false},
      {"/data", "/data/photos", false, false},
      {"/data/Photos/a", "/data/photos", false, false},
      {"/data/x\\y/a", "/data/x", false, false},
      {"/a", "/", true, true},
      {"/", "/", true, true},
      {"a", "/", false, false},
      {"data/a", "/data", false, false},
      {"/data/a", "data", false, false},
      {"data/a", "data", true, true},
      {"/any", "", true, true},
      {"any", "", true, false},
      {"", "", true, true},
      {"", "/", false, false},
      {"/bad\xff/a", "/bad\xff", true, true},
      {"/bad\xfe/a", "/bad\xff", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_is_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
    EXPECT_EQ(path_text_is_within(c.path, c.folder), c.text_within) << c.path << " in " << c.folder;
  }

  const std::unordered_set<std::string> folders = {"/a/b", "/x", "/bad\xff"};
  // Below is strict, at any depth: "/a/b/c/d" matches through "/a/b", but "/a/b" itself does not,
  // nor does "/a/bc", which only shares its leading bytes.
  const std::pair<std::string_view, bool> below[] = {
      {"/a/b/c", true}, {"/a/b/c/d", true},   {"/a/b", false}, {"/a/bc", false}, {"/a", false},
      {"/x/y", true},   {"/bad\xff/n", true}, {"/", false},    {"", false},      {"x/y", false},
  };
  for (const auto& [path, want] : below) EXPECT_EQ(lies_below_any(path, folders), want) << path;
  EXPECT_FALSE(lies_below_any("/a/b/c", {}));

  struct Join {
    std::string_view folder, name, joined;
  };
  // A separator is added only when the folder is not empty and does not already end in one, so
  // "/a//" keeps both of its own. An empty name still leaves "/a/".
  const Join joins[] = {
      {"/a", "b", "/a/b"},    {"/a/", "b", "/a/b"},
      {"/", "b", "/b"},       {"", "b", "b"},
      {"/a", "", "/a/"},      {"a", "b", "a/b"},
      {"/a//", "b", "/a//b"}, {"/bad\xff", "n\xfe", "/bad\xff/n\xfe"},
  };
  for (const Join& j : joins) EXPECT_EQ(join_path(j.folder, j.name), j.joined) << j.folder;

  struct Range {
    std::string_view folder;
    // '0' is the byte right after '/', so low <= text < high holds exactly the texts that start
    // with "/data/": "/data/x" is in, "/data" and "/data0" are out.
    std::string_view low, high;
  };
  // The last high bound is split into two literals because "\xff0" would be read as one hex escape
  // that swallows the digit.
  const Range ranges[] = {
      {"/data", "/data/", "/data0"},
      {"/data/", "/data/", "/data0"},
      {"/", "/", "0"},
      {"", "/", "0"},
      {"/bad\xff", "/bad\xff/",
       "/bad\xff"
       "0"},
  };
  for (const Range& r : ranges) {
    const auto [low, high] = range_below(r.folder);
    EXPECT_EQ(low, r.low) << r.folder;
    EXPECT_EQ(high, r.high) << r.folder;
  }
}

}  // namespace
}  // namespace quillo::platform
