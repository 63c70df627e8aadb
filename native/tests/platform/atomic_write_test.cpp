/*
 * Checks that replace_file either puts the complete new bytes at the target or leaves everything
 * as it was. Each test works in its own temporary folder and lists the names in it at the end, so
 * a forgotten temporary file shows up.
 */
#include "lib/platform/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "index/temp_dir.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;
using quillo::testing::TempDir;

// Gives 0 when the file cannot be read, which matches no expected mode here. The mask drops the
// file type bits.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(ReplaceFile, WritesTheNewBytesUnderTheOldFilesModeOrTheGivenOne) {
  TempDir dir;
  const std::string old_file = dir.write("old", "previous contents, longer than the new");
  ASSERT_EQ(::chmod(old_file.c_str(), 0640), 0);
  struct Case {
    std::string target;
    mode_t expected_mode;
  };
  // The existing file keeps 0640 although 0751 is passed; only the new file takes 0751.
  const Case cases[] = {{old_file, 0640}, {dir.file("new"), 0751}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The explicit length of 9 keeps the bytes after the NUL, where a plain C string would end at
    // "new".
    Status s = replace_file(c.target, std::string("new\0bytes", 9), 0751);
    ASSERT_TRUE(s.ok()) << s.error_text();
    EXPECT_EQ(TempDir::read(c.target), std::string("new\0bytes", 9));
    EXPECT_EQ(mode_of(c.target), c.expected_mode);
  }
  // No temporary file is left beside the targets.
  EXPECT_EQ(TempDir::names_in(dir.path()), (std::vector<std::string>{"new", "old"}));
}

TEST(ReplaceFile, AFailureLeavesTheTargetAsItWasAndNothingBesideIt) {
  TempDir dir;
  dir.write("kept", "kept");
  // A folder stands at the target: the rename onto it fails after the temporary was written.
  fs::create_directories(dir.path() / "folder" / "inside");
  struct Case {
    std::string target;
    std::string error;
  };
  const Case cases[] = {
      {dir.file("missing/target"), "No such file or directory (os error 2)"},
      {dir.file("folder"), "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Status s = replace_file(c.target, "bytes", 0755);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error_text(), c.error);
  }
  EXPECT_EQ(TempDir::names_in(dir.path()), (std::vector<std::string>{"folder", "kept"}));
  EXPECT_EQ(TempDir::names_in(dir.path() / "folder"), std::vector<std::string>{"inside"});
  EXPECT_EQ(TempDir::read(dir.file("kept")), "kept");
}

}  // namespace
}  // namespace quillo::platform
