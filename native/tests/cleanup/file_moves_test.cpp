// Target names and moves on real files in a scratch folder.
#include "lib/cleanup/file_moves.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cleanup/cleanup_fixture.h"
#include "commands/scratch.h"

namespace quillo::cleanup {
namespace {

using quillo::testing::read_file;
using quillo::testing::ScratchDir;
using quillo::testing::write_file;
using testing::FaultyFileOps;
using testing::path_exists;

TEST(SanitizeFileName, ReplacesEachForbiddenCharacterInPlace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Plan: a/b?", "Plan- a-b-"},
      {"\"*/:<>?\\|", "---------"},
      {"tab\there\nline", "tab\there\nline"},
      {" . ünï ", " . ünï "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(CleanSuggestedName, ReplacesBeforeTrimming) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  <report>  ", "-report-"},
      {"   ", ""},
      {"\u3000name\u00a0", "name"},
      {" a b ", "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_suggested_name(c.in), c.out) << c.in;
}

TEST(UniqueTargetPath, TakesTheFirstFreeNumberedName) {
  ScratchDir dir;
  for (const char* name :
       {"report.docx", "report (1).docx", "README", ".profile", "archive.tar.gz", "taken (1)"}) {
    write_file(dir / name, "x");
  }
  struct Case {
    std::string target, expected;
  } cases[] = {
      {"free.txt", "free.txt"},
      {"report.docx", "report (2).docx"},
      {"README", "README (1)"},
      {".profile", ".profile (1)"},
      {"archive.tar.gz", "archive.tar (1).gz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unique_target_path(system_file_ops(), dir / c.target), dir / c.expected) << c.target;
  }
}

TEST(UniqueTargetPath, AnExistingFolderCountsAsTakenAndAFullRangeGivesNothing) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "box");
  EXPECT_EQ(unique_target_path(system_file_ops(), dir / "box"), dir / "box (1)");

  write_file(dir / "n.txt", "x");
  for (int i = 1; i <= 9999; ++i) write_file(dir / ("n (" + std::to_string(i) + ").txt"), "");
  EXPECT_EQ(unique_target_path(system_file_ops(), dir / "n.txt"), std::nullopt);
}

TEST(MoveFile, CreatesTheMissingFoldersAndMovesTheFile) {
  ScratchDir dir;
  write_file(dir / "a.txt", "alpha");
  ASSERT_TRUE(move_file(system_file_ops(), dir / "a.txt", dir / "x/y/z/a.txt").ok());
  EXPECT_FALSE(path_exists(dir / "a.txt"));
  EXPECT_EQ(read_file(dir / "x/y/z/a.txt"), "alpha");
}

TEST(MoveFile, NeverReplacesAnExistingTarget) {
  ScratchDir dir;
  write_file(dir / "a.txt", "new");
  write_file(dir / "b.txt", "old");
  const Status moved = move_file(system_file_ops(), dir / "a.txt", dir / "b.txt");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error_text(), "File exists (os error 17)");
  EXPECT_EQ(read_file(dir / "a.txt"), "new");
  EXPECT_EQ(read_file(dir / "b.txt"), "old");
}

TEST(MoveFile, RefusesAPathWithANulByte) {
  ScratchDir dir;
  write_file(dir / "a", "x");
  const std::string target = dir / std::string("a\0b", 3);
  EXPECT_FALSE(system_file_ops().exists(dir / std::string("a\0zz", 4)));
  const Status moved = move_file(system_file_ops(), dir / "a", target);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error_text(), "Invalid argument (os error 22)");
  EXPECT_EQ(read_file(dir / "a"), "x");
}

// A failed rename stands for a move across volumes: the file is copied, then the source goes.
TEST(MoveFile, StepsAfterAFailedRename) {
  struct Case {
    std::string name;
    std::map<std::string, FaultyFileOps::Fault> faults;
    std::string error;  // empty: success
    bool source_stays, target_exists;
  } cases[] = {
      {"copy then delete", {{"rename", {1, EXDEV}}}, "", false, true},
      {"copy fails, rename's error dropped",
       {{"rename", {1, EXDEV}}, {"copy", {1, ENOSPC}}},
       "No space left on device (os error 28)",
       true,
       false},
      {"delete fails, both stay",
       {{"rename", {1, EXDEV}}, {"remove", {1, EBUSY}}},
       "Device or resource busy (os error 16)",
       true,
       true},
      {"folders fail, nothing moved",
       {{"folders", {1, EACCES}}},
       "Permission denied (os error 13)",
       true,
       false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir / "src/a.bin", "payload");
    ::chmod((dir / "src/a.bin").c_str(), 0640);
    FaultyFileOps ops;
    ops.faults = c.faults;
    const Status moved = move_file(ops, dir / "src/a.bin", dir / "dst/a.bin");
    EXPECT_EQ(moved.ok() ? "" : moved.error_text(), c.error) << c.name;
    EXPECT_EQ(path_exists(dir / "src/a.bin"), c.source_stays) << c.name;
    EXPECT_EQ(path_exists(dir / "dst/a.bin"), c.target_exists) << c.name;
    if (c.target_exists) {
      EXPECT_EQ(read_file(dir / "dst/a.bin"), "payload") << c.name;
      struct stat st {};
      ASSERT_EQ(::stat((dir / "dst/a.bin").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u) << c.name;
    }
  }
}

TEST(CopyNew, KeepsTheModificationTimeAndRefusesAnExistingTarget) {
  ScratchDir dir;
  write_file(dir / "a", "abc");
  const struct timespec times[2] = {{1'000'000, 0}, {1'500'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0), 0);
  ASSERT_TRUE(system_file_ops().copy_new(dir / "a", dir / "b").ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);

  write_file(dir / "c", "keep");
  EXPECT_FALSE(system_file_ops().copy_new(dir / "a", dir / "c").ok());
  EXPECT_EQ(read_file(dir / "c"), "keep");
}

TEST(CopyNew, AFailedCopyLeavesNoPartialTarget) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "folder");
  // A folder opens for reading but fails at the first read, after the target was created.
  const Status copied = system_file_ops().copy_new(dir / "folder", dir / "target");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error_text(), "Is a directory (os error 21)");
  EXPECT_FALSE(path_exists(dir / "target"));
}

TEST(PathIsUnder, ComparesWholeComponents) {
  struct Case {
    std::string path, root;
    bool under;
  } cases[] = {
      {"/data/photos/a.jpg", "/data/photos", true},
      {"/data/photos/a.jpg", "/data/photos/", true},
      {"/data//photos/x/a.jpg", "/data/photos", true},
      {"/data/photos2/a.jpg", "/data/photos", false},
      {"/data/Doc/a.txt", "/data/Documents", false},
      {"/data/Documents/a.txt", "/data/Doc", false},
      {"/elsewhere/a.txt", "/data", false},
      {"/any/where", "", true},
      {"data/a", "/data", false},
  };
  for (const Case& c : cases) EXPECT_EQ(path_is_under(c.path, c.root), c.under) << c.path;
}

}  // namespace
}  // namespace quillo::cleanup
