#include "lib/index/name_rules.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillo::index
