/*
 * Runs the first-start copy on real folders and compares whole folder trees before and after. The
 * copy is given just the new data folder and finds the legacy one beside it, so the fixture sets
 * the two up as siblings. A database already in the new folder stops the copy, which is why a copy
 * cut short must not leave one there. The last two tests bring about such failures in a forked
 * child with a file-size limit, then inspect the result from the parent.
 */
#include "lib/app/legacy_copy.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "commands/scratch.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Every entry of a folder tree: relative path -> content ("<dir>" for folders).
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  // Iterating a missing folder would throw. Missing and empty folders therefore look the same
  // here, and a test that must tell them apart has to check existence itself.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? "<dir>" : read_file(e.path().string()).value_or("<unreadable>");
  }
  return out;
}

// dir has to be declared first, because the two paths are built from it. Neither folder is created
// here, so each test decides which of them exist.
class LegacyCopyTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string data = dir / "com.brenmark.quillo";
  std::string legacy = dir / "com.brenmark.brenqui";
};

TEST_F(LegacyCopyTest, CopiesAndRenamesTheLegacyFilesOnFirstStart) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> legacy;  // written before the copy
    std::map<std::string, std::string> data;    // written before the copy
    std::map<std::string, std::string> expected;
  };
  // The database decides whether anything is copied: when it is present, even the missing
  // notes.txt stays behind. When it is absent, files are copied one by one and existing targets
  // are kept, so "newer notes" survives. Every occurrence of the old name is replaced, as in the
  // doubled name, but "Brenqui.sqlite" is left alone.
  const Case cases[] = {
      {"no legacy folder", {}, {}, {}},
      {"database and companions",
       {{"brenqui.sqlite", "db"},
        {"brenqui.sqlite-wal", "wal"},
        {"brenqui.sqlite-shm", "shm"},
        {"notes.txt", "n"}},
       {},
       {{"quillo.sqlite", "db"},
        {"quillo.sqlite-wal", "wal"},
        {"quillo.sqlite-shm", "shm"},
        {"notes.txt", "n"}}},
      {"sub-folders are not entered",
       {{"brenqui.sqlite", "db"}, {"sub/brenqui.sqlite", "inner"}},
       {},
       {{"quillo.sqlite", "db"}}},
      {"the replacement is case-sensitive and repeated",
       {{"Brenqui.sqlite", "B"}, {"brenqui.sqlite.brenqui.sqlite", "twice"}},
       {},
       {{"Brenqui.sqlite", "B"}, {"quillo.sqlite.quillo.sqlite", "twice"}}},
      {"a present database stops the copy",
       {{"brenqui.sqlite", "old"}, {"notes.txt", "n"}},
       {{"quillo.sqlite", "current"}},
       {{"quillo.sqlite", "current"}}},
      {"a deleted database copies only the missing targets",
       {{"brenqui.sqlite", "db"}, {"notes.txt", "legacy notes"}, {"extra.txt", "e"}},
       {{"notes.txt", "newer notes"}},
       {{"quillo.sqlite", "db"}, {"notes.txt", "newer notes"}, {"extra.txt", "e"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so both folders are cleared first. An empty map then writes
    // nothing and leaves its folder absent.
    fs::remove_all(data);
    fs::remove_all(legacy);
    for (const auto& [name, text] : c.legacy) write_file(legacy + "/" + name, text);
    for (const auto& [name, text] : c.data) write_file(data + "/" + name, text);
    // Taken before the call to show that files are copied, not moved or renamed in place.
    const auto legacy_before = tree(legacy);

    app::copy_legacy_data(data);

    EXPECT_EQ(tree(data), c.expected);
    EXPECT_EQ(tree(legacy), legacy_before);
  }
}

TEST_F(LegacyCopyTest, NoLegacyFolderCreatesNothing) {
  // The tree comparison would also accept an empty folder, so existence is checked directly.
  app::copy_legacy_data(data);
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(LegacyCopyTest, BothNamesForTheDatabaseCopyTheOneListedFirst) {
  write_file(legacy + "/brenqui.sqlite", "from brenqui");
  write_file(legacy + "/quillo.sqlite", "from quillo");
  // Both names lead to quillo.sqlite, and the first one copied blocks the second. Listing order
  // depends on the file system, so the test reads it with readdir and expects the winner from
  // that.
  std::string first;
  DIR* d = ::opendir(legacy.c_str());
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (first.empty() && (name == "brenqui.sqlite" || name == "quillo.sqlite")) first = name;
  }
  ::closedir(d);

  app::copy_legacy_data(data);
  EXPECT_EQ(tree(data),
            (std::map<std::string, std::string>{
                {"quillo.sqlite", first == "brenqui.sqlite" ? "from brenqui" : "from quillo"}}));
}

TEST_F(LegacyCopyTest, LinksAreFollowedToFilesButNotToFolders) {
  write_file(dir / "outside/real.txt", "real");
  fs::create_directories(legacy);
  fs::create_symlink(dir / "outside/real.txt", legacy + "/linked.txt");
  fs::create_directory_symlink(dir / "outside", legacy + "/linked-folder");
  fs::create_symlink(dir / "outside/missing", legacy + "/dangling");
  app::copy_legacy_data(data);
  EXPECT_EQ(tree(data), (std::map<std::string, std::string>{{"linked.txt", "real"}}));
  // The tree reads through links, so it cannot show whether a real file was made.
  EXPECT_FALSE(fs::is_symlink(data + "/linked.txt"));
}

TEST_F(LegacyCopyTest, AnInterruptedCopyLeavesNoPartialFileUnderARealName) {
  // The database itself is small, its log is large: the copy is killed while writing the log.
  write_file(legacy + "/brenqui.sqlite", std::string(100, 'd'));
  write_file(legacy + "/brenqui.sqlite-wal", std::string(200000, 'w'));

  // The limit and the signal act on a whole process, so the copy runs in a child and the test
  // runner survives. The limit of 50000 bytes lies between the 100-byte database and the
  // 200000-byte log.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An ignored signal would be inherited through fork, and the write would then fail instead of
    // killing the child.
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{50000, 50000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // If the copy does return, _exit ends the child without running destructors, which could
    // otherwise remove the scratch folder the parent still needs.
    app::copy_legacy_data(data);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the copy was expected to be cut short";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  // Neither the log nor the database that depends on it is in place, so the next start copies
  // again instead of opening a database without its log.
  EXPECT_FALSE(fs::exists(data + "/quillo.sqlite-wal"));
  EXPECT_FALSE(fs::exists(data + "/quillo.sqlite"));

  // The parent has no such limit, so this run can finish. Comparing the whole tree also shows that
  // nothing the killed copy left under another name remains.
  app::copy_legacy_data(data);
  EXPECT_EQ(tree(data),
            (std::map<std::string, std::string>{{"quillo.sqlite", std::string(100, 'd')},
                                                {"quillo.sqlite-wal", std::string(200000, 'w')}}));
}

TEST_F(LegacyCopyTest, AFailedWriteRemovesItsTemporaryFileAndTheRestIsCopied) {
  write_file(legacy + "/brenqui.sqlite", "db");
  write_file(legacy + "/big.bin", std::string(200000, 'b'));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // writes past the limit now fail with EFBIG instead
    const rlimit limit{50000, 50000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // big.bin does not belong to the database, so its failed write must not keep quillo.sqlite
    // from arriving.
    app::copy_legacy_data(data);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The exact tree rules out both a shortened big.bin and a leftover temporary file.
  EXPECT_EQ(tree(data), (std::map<std::string, std::string>{{"quillo.sqlite", "db"}}));
}

}  // namespace
}  // namespace quillo
