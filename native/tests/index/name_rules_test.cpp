#include "lib/index/name_rules.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <algorithm>
#include <string>

namespace quillo::index {
namespace {

TEST(NameRules, IndexableNames) {
  struct Case {
    std::string name;
    bool indexable;
  };
  const Case cases[] = {
      // Ordinary and short names.
      {"", true},
      {"a", true},
      {"ab", true},
      {"abc", true},
      {"report.docx", true},
      // The excluded names, whatever their letter case.
      {".git", false},
      {"venv", false},
      {"TARGET", false},
      {"AppData", false},
      {"Windows", false},
      {"LIBRARY", false},
      {"__pycache__", false},
      {"Node_Modules", false},
      {"$Recycle.Bin", false},
      {"Program Files", false},
      {"Program Files (x86)", false},
      {"System Volume Information", false},
      // Exact matches only.
      {"target2", true},
      {"libraries", true},
      {"windows.old", true},
      {"program files (arm)", true},
      {" venv", true},
      {"venv ", true},
      // Hidden names.
      {".env", false},
      {".gitignore", false},
      {".vscode", false},
      {"..x", false},
      {".", false},
      // Bundle suffixes.
      {"Photos.photoslibrary", false},
      {"My.App", false},
      {"Tool.bundle", false},
      {"Kit.framework", false},
      {"Music.musiclibrary", false},
      {"TV.tvlibrary", false},
      {"app", true},
      {"appx", true},
      {"x.apps", true},
      {"framework", true},
      // Full Unicode lower-casing, not ASCII only: the Kelvin sign lower-cases to k.
      {"Kit.FRAMEWOR\xE2\x84\xAA", false},
      {"\xE2\x84\xAA", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_indexable_name(c.name), c.indexable) << c.name;
}

TEST(NameRules, EntryFilterJudgesTheLastComponent) {
  struct Case {
    std::string path;
    bool indexable;
  };
  const Case cases[] = {
      {"/home/u/Documents", true},
      {"/home/u/.cache", false},
      {"/home/u/src/node_modules", false},
      {"/home/u/src/node_modules/", false},
      {"/home/u/.config/app.txt", true},  // only the entry's own name counts
      {"/home/u/Target", false},
      {"/", true},                   // no last component: the whole path is judged
      {"/home/u/\xFF.git", true},    // judged as "\uFFFD.git"
      {"/home/u/x\xFF.app", false},  // judged as "x\uFFFD.app"
  };
  for (const auto& c : cases) EXPECT_EQ(is_indexable_entry(c.path), c.indexable) << c.path;
}

TEST(NameRules, EveryComponentOfAPathBelowARoot) {
  struct Case {
    std::string relative;
    bool indexable;
  };
  const Case cases[] = {
      {"", true},
      {"Documents/report.pdf", true},
      {"/Documents//report.pdf/", true},  // empty components are passed over
      {"src/node_modules/x.js", false},   // any step, not only the last
      {"Photos/.thumbnails", false},
      {"a/b\xFF.git/c", true},        // judged as "b\uFFFD.git"
      {"a/x\xFF.app/c", false},       // judged as "x\uFFFD.app"
      {"Downloads/film.part", true},  // temporary names are the caller's own test
  };
  for (const auto& c : cases) {
    EXPECT_EQ(every_component_indexable(c.relative), c.indexable) << c.relative;
  }
}

TEST(NameRules, TemporaryNames) {
  struct Case {
    std::string path;
    bool temporary;
  };
  const Case cases[] = {
      {"/d/~$Report.docx", true},
      {"/d/setup.TMP", true},
      {"/d/notes.temp", true},
      {"/d/video.mp4.part", true},
      {"/d/file.download", true},
      {"/d/movie.crdownload", true},
      {"~$x", true},
      {"/d/archive.part1", false},
      {"/d/x.tmp.txt", false},
      {"/d/~report.docx", false},
      {"/d/$~x", false},
      {"/d/tmp", false},
      {"/d/bad\xFF.tmp", false},  // not valid UTF-8: counts as the empty name
      {"/", false},
      {"/d/..", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_temporary_name(c.path), c.temporary) << c.path;
}

// The verdict on each entry of an indexed walk, in the order the rules are asked: the starting
// entry always passes, excluded and temporary names come first, then the entry's own bytes and
// its path's length.
TEST(NameRules, IndexedWalkVerdicts) {
  // A path of exactly `length` bytes below /d, ending in `name`.
  const auto path_of = [](size_t length, const std::string& name) {
    std::string folder = "/d";
    while (folder.size() + 1 + name.size() < length)
      folder +=
          "/" + std::string(std::min<size_t>(200, length - folder.size() - name.size() - 2), 'x');
    return folder + "/" + name;
  };
  struct Case {
    const char* what;
    std::string path;
    int depth;
    platform::EntryKind kind;
    WalkVerdict verdict;
  };
  using platform::EntryKind;
  const Case cases[] = {
      {"a plain file", "/d/a.txt", 1, EntryKind::kFile, WalkVerdict::kKept},
      {"a file not UTF-8", "/d/a\xFF.txt", 1, EntryKind::kFile, WalkVerdict::kNotUtf8},
      {"a folder not UTF-8", "/d/b\xC3", 1, EntryKind::kDirectory, WalkVerdict::kNotUtf8},
      {"U+FFFD itself is valid", "/d/a\xEF\xBF\xBD.txt", 1, EntryKind::kFile, WalkVerdict::kKept},
      {"only its own name is judged", "/d/\xFF/a.txt", 2, EntryKind::kFile, WalkVerdict::kKept},
      {"excluded before its bytes", "/d/.\xFF", 1, EntryKind::kDirectory,
       WalkVerdict::kExcludedName},
      {"temporary before its length", path_of(PATH_MAX, "x.tmp"), 22, EntryKind::kFile,
       WalkVerdict::kExcludedName},
      {"one byte below the limit", path_of(PATH_MAX - 1, "a.txt"), 22, EntryKind::kFile,
       WalkVerdict::kKept},
      {"at the limit", path_of(PATH_MAX, "a.txt"), 22, EntryKind::kFile, WalkVerdict::kTooLong},
      {"a folder at the limit", path_of(PATH_MAX, "sub"), 22, EntryKind::kDirectory,
       WalkVerdict::kTooLong},
      {"the starting entry passes", "/d/\xFF", 0, EntryKind::kDirectory, WalkVerdict::kKept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::WalkEntry entry;
    entry.path = c.path;
    entry.name = std::string_view(c.path).substr(c.path.rfind('/') + 1);
    entry.depth = c.depth;
    entry.kind = c.kind;
    EXPECT_EQ(judge_indexed_walk_entry(entry), c.verdict);
    EXPECT_EQ(keeps_indexed_walk_entry(entry), c.verdict == WalkVerdict::kKept);
  }
  EXPECT_EQ(path_trouble("/d/a.txt"), PathTrouble::kNone);
  EXPECT_EQ(path_trouble("/d/\xFF/a.txt"), PathTrouble::kNotUtf8);
  EXPECT_EQ(path_trouble(path_of(PATH_MAX - 1, "a")), PathTrouble::kNone);
  EXPECT_EQ(path_trouble(path_of(PATH_MAX, "a")), PathTrouble::kTooLong);
}

}  // namespace
}  // namespace quillo::index
