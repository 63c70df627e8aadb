/*
 * Tests how the first-level children of a folder are worked out from two sources, the directories
 * on disk and the paths of indexed files. One table drives the path step, child_of_parent, by
 * itself. The other tests fill a fresh SearchDb, most also making real directories under its
 * dir(), and compare whole FolderChild lists, so order, spelling and counts are all checked
 * together. A child known only from disk has a count of 0, while one known only from the index is
 * still listed with its files.
 */
#include "lib/index/folder_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "index/search_fixture.h"

namespace quillo::index {
namespace {

using quillo::testing::Row;
using quillo::testing::SearchDb;

namespace fs = std::filesystem;

// A failed listing is recorded as a test failure and then read as an empty list. A test that
// expects no children therefore cannot pass because of a database error.
std::vector<FolderChild> children(SearchDb& db, const std::string& parent) {
  auto got = list_folder_children(db.conn(), parent);
  EXPECT_TRUE(got.ok()) << got.error_text();
  return got.ok() ? *got : std::vector<FolderChild>{};
}

TEST(FolderTree, ChildOfParent) {
  struct Case {
    std::string parent;
    std::string folder;
    std::optional<std::string> want;
  };
  // The result is the parent plus one more name, whatever the depth: "/r/Work/" with
  // "/r/Work//a/b/c/" gives "/r/Work/a", with doubled and trailing separators dropped. The parent
  // itself, a sibling that merely shares its text such as "/r/Workshop", and a different letter
  // case all give nothing.
  const std::vector<Case> cases = {
      {"/r/Work", "/r/Work/a", "/r/Work/a"},
      {"/r/Work/", "/r/Work//a/b/c/", "/r/Work/a"},
      {"/r/Work", "/r/Work", std::nullopt},
      {"/r/Work", "/r/Work/", std::nullopt},
      {"/r/Work", "/r/Workshop/a", std::nullopt},
      {"/r/Work", "/r/Wor", std::nullopt},
      {"/r/Work", "/r/work/a", std::nullopt},
      {"/r/Work", "", std::nullopt},
      {"/r/Work", "/r/Work///", std::nullopt},
      {"", "/r/x", "/r"},
      // Only "/" separates names: a backslash belongs to the name it stands in.
      {"/r", "/r/x\\y/z", "/r/x\\y"},
      {"/r/x", "/r/x\\y/z", std::nullopt},
      {"/r/x\\", "/r/x\\/z", "/r/x\\/z"},
      {"C:\\Data", "C:\\Data\\Sub\\Deep", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(child_of_parent(c.parent, c.folder), c.want) << c.parent << " | " << c.folder;
  }
}

TEST(FolderTree, MergesDiskAndIndexWithExclusions) {
  SearchDb db;
  const fs::path root = db.dir().path() / "root";
  const std::string r = root.string();
  for (const char* d :
       {"Alpha", "Empty", ".hidden", "node_modules", "APPDATA", "Work", "Workshop", "Beta/inner"}) {
    // Missing parents are created too, so "Beta/inner" also makes Beta. Only Beta is expected
    // below, since inner is one level too deep.
    fs::create_directories(root / d);
  }
  db.dir().write("root/plain-file.txt");
  fs::create_directory_symlink(root / "Alpha", root / "link-to-alpha");
  db.add_all({
      {.path = r + "/direct.txt", .source_root = r},            // counts toward no child
      {.path = r + "/alpha/x.txt", .source_root = r},           // renamed on disk since
      {.path = r + "/Alpha/a/b/c/deep.txt", .source_root = r},  // four levels down
      {.path = r + "/Alpha/y.txt", .source_root = r},
      {.path = r + "/Gone/z.txt", .source_root = r},             // deleted from disk
      {.path = r + "/node_modules/pkg/i.js", .source_root = r},  // indexed before exclusion
      {.path = r + "Suffix/s.txt", .source_root = r},            // a sibling, not a child
      {.path = "/elsewhere/q.txt", .source_root = "/elsewhere"},
  });
  // The order is by byte value, so upper case comes before lower case and "alpha" follows
  // "Workshop". Alpha counts 2: y.txt and deep.txt, which lies further down. The hidden folder,
  // APPDATA, the plain file and the link are left out, but node_modules stays because an indexed
  // file lies below it.
  const std::vector<FolderChild> expected = {
      {r + "/Alpha", "Alpha", 2}, {r + "/Beta", "Beta", 0},
      {r + "/Empty", "Empty", 0}, {r + "/Gone", "Gone", 1},
      {r + "/Work", "Work", 0},   {r + "/Workshop", "Workshop", 0},
      {r + "/alpha", "alpha", 1}, {r + "/node_modules", "node_modules", 1},
  };
  EXPECT_EQ(children(db, r), expected);
  EXPECT_EQ(children(db, r + "//"), expected);
  EXPECT_EQ(children(db, "  " + r + "/ "), expected);
}

TEST(FolderTree, ABackslashInAFolderNameMakesNoFolderOfItsOwn) {
  SearchDb db;
  const std::string r = (db.dir().path() / "root").string();
  fs::create_directories(r + "/x\\y/inner");
  fs::create_directories(r + "/ends\\");
  db.add_all({
      {.path = r + "/x\\y/a.txt", .source_root = r},
      {.path = r + "/x\\y/inner/b.txt", .source_root = r},
      {.path = r + "/ends\\/c.txt", .source_root = r},
  });
  // The count of 2 for "x\y" takes in a.txt and the file in its inner folder.
  EXPECT_EQ(children(db, r),
            (std::vector<FolderChild>{{r + "/ends\\", "ends\\", 1}, {r + "/x\\y", "x\\y", 2}}));
  EXPECT_EQ(children(db, r + "/x\\y"), (std::vector<FolderChild>{{r + "/x\\y/inner", "inner", 1}}));
  EXPECT_TRUE(children(db, r + "/x").empty());
  // This folder exists but holds only a direct file, so it has no children.
  EXPECT_EQ(children(db, r + "/ends\\"), std::vector<FolderChild>{});
}

TEST(FolderTree, BlankParentListsEveryRootsFirstLevel) {
  SearchDb db;
  const std::string one = (db.dir().path() / "one").string();
  const std::string two = (db.dir().path() / "two").string();
  fs::create_directories(one + "/Docs");
  fs::create_directories(two + "/Music");
  db.add_root(one, 1);
  db.add_root(two, 2);
  db.add_all({
      {.path = one + "/Docs/a.txt", .source_root = one},
      {.path = two + "/Old/b.txt", .source_root = two},
      {.path = two + "/top.txt", .source_root = two},
  });
  // Music comes from disk alone and Old from the index alone. The file top.txt lies directly in
  // its root and adds to no child.
  const std::vector<FolderChild> expected = {
      {one + "/Docs", "Docs", 1},
      {two + "/Music", "Music", 0},
      {two + "/Old", "Old", 1},
  };
  // A lone "/" means the same as a blank parent here, not the top of the file system.
  for (const char* blank : {"", "   ", "/", " // "}) {
    EXPECT_EQ(children(db, blank), expected) << "parent: '" << blank << "'";
  }
}

TEST(FolderTree, UnknownOrOtherSpelledParents) {
  SearchDb db;
  const std::string r = (db.dir().path() / "root").string();
  fs::create_directories(r + "/Sub");
  db.add_all({{.path = r + "/Sub/a.txt", .source_root = r}});
  // A parent found neither on disk nor in the index gives a successful, empty result, not an
  // error.
  EXPECT_TRUE(children(db, r + "/missing").empty());
  // With no scan roots a blank parent still lists the first level below each file's root.
  EXPECT_EQ(children(db, ""), (std::vector<FolderChild>{{r + "/Sub", "Sub", 1}}));
  // The same folder spelled with a doubled separator lists the disk but matches no indexed
  // path text, so the count stays 0.
  const std::string doubled = (db.dir().path()).string() + "//root";
  const std::vector<FolderChild> got = children(db, doubled);
  // Stops the test before got[0] is read from a list that might be empty.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].file_count, 0);
  EXPECT_EQ(got[0].name, "Sub");
}

TEST(FolderTree, DatabaseFailureFailsTheCall) {
  SearchDb db;
  ASSERT_TRUE(db.conn().exec("DROP TABLE files_fts; DROP TABLE files").ok());
  // The query error must reach the caller with its text, not turn into an empty list.
  auto got = list_folder_children(db.conn(), "/");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error_text(), "no such table: files");
}

}  // namespace
}  // namespace quillo::index
