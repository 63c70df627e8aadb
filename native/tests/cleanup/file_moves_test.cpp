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

// Each forbidden character becomes exactly one dash and runs are not merged: "Plan: a/b?" has
// three of them and becomes "Plan- a-b-", and nine in a row give nine dashes. Tabs, line breaks,
// outer spaces and non-ASCII letters stay, since trimming belongs to clean_suggested_name.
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

// The replacement turns "  <report>  " into "  -report-  ", and the trim then leaves "-report-".
// The trim also takes the ideographic space U+3000 and the no-break space U+00A0 off the ends,
// while spaces inside the name stay. A name of spaces alone comes out empty, so a caller has to be
// ready for that.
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
  // With the plain name and the numbers 1 to 9999 all in use the search gives up and returns
  // nullopt, so callers must handle having no target at all.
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
  // A plain POSIX rename would silently replace b.txt. The move has to report EEXIST instead, and
  // both files must keep their contents.
  const Status moved = move_file(system_file_ops(), dir / "a.txt", dir / "b.txt");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error_text(), "File exists (os error 17)");
  EXPECT_EQ(read_file(dir / "a.txt"), "new");
  EXPECT_EQ(read_file(dir / "b.txt"), "old");
}

TEST(MoveFile, RefusesAPathWithANulByte) {
  ScratchDir dir;
  write_file(dir / "a", "x");
  // The explicit length of 3 keeps the NUL inside the string; built from the literal alone it
  // would end after "a". Cut at the NUL by a C call, this target would name the source file
  // itself.
  const std::string target = dir / std::string("a\0b", 3);
  // The file "a" does exist, so an answer of true here would mean that the path had been cut at
  // its NUL byte.
  EXPECT_FALSE(system_file_ops().exists(dir / std::string("a\0zz", 4)));
  const Status moved = move_file(system_file_ops(), dir / "a", target);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error_text(), "Invalid argument (os error 22)");
  EXPECT_EQ(read_file(dir / "a"), "x");
}

// Only a rename refused for another volume is followed by a copy, and the copy never leaves
// the file at both places.
TEST(MoveFile, StepsAfterTheRename) {
  // One row is one way through move_file: the faults to inject, the expected error and what must
  // be left on disk. In the failing rows the source stays, and a file is left at the target only
  // where taking the copy back fails too.
  struct Case {
    std::string name;
    std::map<std::string, FaultyFileOps::Fault> faults;
    bool other_volume;
    std::string error;  // empty: success; SRC and DST stand for the two paths
    bool source_stays, target_exists;
    int copies;           // pending files made
    // Zero means no such fault. The one row that sets it combines two failures: the "remove" fault
    // hits the deletion of the source, and step 9 is the removal of the copy at DST.
    int failed_step = 0;  // a further step (of any name, from 1) that fails with EIO
  } cases[] = {
      {"rename", {}, false, "", false, true, 0},
      {"copy then delete", {}, true, "", false, true, 1},
      {"copy fails, nothing at the target",
       {{"write", {1, ENOSPC}}},
       true,
       "No space left on device (os error 28)",
       true,
       false,
       1},
      {"placed copy not flushed, taken back",
       {{"sync folder", {1, EIO}}},
       true,
       "Input/output error (os error 5)",
       true,
       false,
       1},
      {"delete fails, the copy is taken back",
       {{"remove", {1, EBUSY}}},
       true,
       "Device or resource busy (os error 16)",
       true,
       false,
       1},
      {"delete and take-back fail: both paths named",
       {{"remove", {1, EBUSY}}},
       true,
       "Device or resource busy (os error 16); the file is now at both SRC and DST",
       true,
       true,
       1,
       9},
      {"read-only file system: no copy",
       {{"rename", {1, EROFS}}},
       false,
       "Read-only file system (os error 30)",
       true,
       false,
       0},
      {"immutable file: no copy",
       {{"rename", {1, EPERM}}},
       false,
       "Operation not permitted (os error 1)",
       true,
       false,
       0},
      {"folders fail, nothing moved",
       {{"folders", {1, EACCES}}},
       false,
       "Permission denied (os error 13)",
       true,
       false,
       0},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir / "src/a.bin", "payload");
    // The umask belongs to the whole process, so the old one is kept and put back before any
    // ASSERT can leave the test. With 022 a file created with 0666 gets only 0644, so the mode
    // check below passes only if the copy is given the source's mode explicitly.
    const mode_t old_mask = ::umask(022);
    ::chmod((dir / "src/a.bin").c_str(), 0666);  // more than the umask lets a new file have
    FaultyFileOps ops;
    ops.faults = c.faults;
    // Both paths lie in one scratch folder, so a real rename would succeed; this flag is what
    // sends the move down the copy route.
    ops.other_volume = c.other_volume;
    if (c.failed_step != 0) {
      ops.step_fault = FaultyFileOps::StepFault{c.failed_step, FaultyFileOps::Kind::kFail};
    }
    const Status moved = move_file(ops, dir / "src/a.bin", dir / "dst/a.bin");
    ::umask(old_mask);
    // The scratch paths are known only at run time, so the rows carry SRC and DST and the real
    // paths are filled in here.
    const std::string error =
        testing::with_paths(c.error, {{"SRC", dir / "src/a.bin"}, {"DST", dir / "dst/a.bin"}});
    EXPECT_EQ(moved.ok() ? "" : moved.error_text(), error) << c.name;
    if (c.failed_step != 0) {
      // Steps count from 1 and the log from 0, so step 9 is log[8]. If a change to move_file
      // shifts its steps, this check tells that the fault no longer hits the take-back.
      EXPECT_EQ(ops.log[c.failed_step - 1], "remove " + dir / "dst/a.bin") << c.name;
    }
    EXPECT_EQ(path_exists(dir / "src/a.bin"), c.source_stays) << c.name;
    EXPECT_EQ(path_exists(dir / "dst/a.bin"), c.target_exists) << c.name;
    EXPECT_EQ(ops.count("create"), c.copies) << c.name;
    if (c.target_exists) {
      EXPECT_EQ(read_file(dir / "dst/a.bin"), "payload") << c.name;
      struct stat st {};
      ASSERT_EQ(::stat((dir / "dst/a.bin").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0666u) << c.name;
    }
    // No half-made or hidden copy is left in the target folder.
    size_t entries = 0;
    // The folder is missing when creating it was the step that failed, and a directory_iterator on
    // a missing folder throws.
    if (std::filesystem::exists(dir / "dst")) {
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "dst")) {
        ++entries;
      }
    }
    EXPECT_EQ(entries, c.target_exists ? 1u : 0u) << c.name;
  }
}

// The volumes of the temporary folder and of /dev/shm (a memory file system) differ on most
// machines; where they are the same, there is no second volume to move across.
TEST(MoveFile, AcrossRealVolumesKeepsContentsModeAndTime) {
  ScratchDir dir;
  std::string pattern = "/dev/shm/quillo-test-XXXXXX";
  // mkdtemp writes the final name over the X characters in place, so pattern holds the real path
  // from here on.
  if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm to move from";
  // GTEST_SKIP and a failing ASSERT return from the test at once; the destructor removes the
  // second folder on those ways out too.
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } other{pattern};
  struct stat here {
  }, there{};
  ASSERT_EQ(::stat(dir.path().c_str(), &here), 0);
  ASSERT_EQ(::stat(other.path.c_str(), &there), 0);
  if (here.st_dev == there.st_dev) {
    GTEST_SKIP() << "/dev/shm and the temporary folder are one volume here";
  }
  struct Case {
    std::string from, to;
  } cases[] = {{other.path + "/a.bin", dir / "in/a.bin"},
               {dir / "b.bin", other.path + "/in/b.bin"}};
  std::string payload(200'000, '\0');
  // The cast keeps the low eight bits. As 7 is odd, the bytes run through all 256 values, NUL
  // included, before they repeat.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  for (const Case& c : cases) {
    write_file(c.from, payload);
    ASSERT_EQ(::chmod(c.from.c_str(), 0604), 0);
    // The first entry is the access time, the second the modification time. Only the seconds of
    // the second are compared below.
    const struct timespec times[2] = {{1'000'000, 0}, {1'500'000'000, 123}};
    ASSERT_EQ(::utimensat(AT_FDCWD, c.from.c_str(), times, 0), 0);
    // No fault is set, so ops only records here: the refusal to rename comes from the system, and
    // the count of "create" proves that a copy was made.
    FaultyFileOps ops;
    const Status moved = move_file(ops, c.from, c.to);
    ASSERT_TRUE(moved.ok()) << c.from << ": " << moved.error_text();
    EXPECT_EQ(ops.count("create"), 1) << "a real rename across volumes copies: " << c.from;
    EXPECT_FALSE(path_exists(c.from));
    EXPECT_EQ(read_file(c.to), payload);
    struct stat st {};
    ASSERT_EQ(::stat(c.to.c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits as well, so the copy must not gain any of
    // them.
    EXPECT_EQ(st.st_mode & 07777, 0604u) << c.to;
    EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000) << c.to;
  }
}

TEST(CopyNew, KeepsTheModificationTimeAndRefusesAnExistingTarget) {
  ScratchDir dir;
  write_file(dir / "a", "abc");
  const struct timespec times[2] = {{1'000'000, 0}, {1'500'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0), 0);
  ASSERT_TRUE(copy_new(system_file_ops(), dir / "a", dir / "b").ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);

  write_file(dir / "c", "keep");
  EXPECT_FALSE(copy_new(system_file_ops(), dir / "a", dir / "c").ok());
  EXPECT_EQ(read_file(dir / "c"), "keep");
}

// The three rows fail at different points: on the source itself, while writing and while flushing.
// The folder "out" starts empty, so is_empty catches a file under the target name as well as a
// pending one under another name.
TEST(CopyNew, AFailedCopyLeavesNothingInTheTargetFolder) {
  struct Case {
    std::string name, source;
    std::map<std::string, FaultyFileOps::Fault> faults;
    std::string error;
  } cases[] = {
      {"a folder is no file to copy", "folder", {}, "Is a directory (os error 21)"},
      {"the write fails midway",
       "a",
       {{"write", {1, ENOSPC}}},
       "No space left on device (os error 28)"},
      {"the flush fails", "a", {{"sync", {1, EIO}}}, "Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "folder");
    std::filesystem::create_directories(dir / "out");
    write_file(dir / "a", "abc");
    FaultyFileOps ops;
    ops.faults = c.faults;
    const Status copied = copy_new(ops, dir / c.source, dir / "out/target");
    ASSERT_FALSE(copied.ok()) << c.name;
    EXPECT_EQ(copied.error_text(), c.error) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out")) << c.name;
  }
}

// A plain prefix test would put "/data/photos2/a.jpg" under "/data/photos"; as components,
// "photos2" and "photos" differ. Doubled and trailing slashes do not count, an empty root holds
// every path, and a relative path is not under an absolute root.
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
