/*
 * Checks a file copy that keeps the source's content and permission bits and refuses a target name
 * already in use. One successful copy runs first, then three refusals into the same folder, so the
 * closing look at that folder covers them all together.
 */
#include "lib/platform/file_steps.h"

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

TEST(CopyFileExclusive, CopiesUnderTheSourcesModeAndNeverReplaces) {
  TempDir dir;
  const std::string source = dir.write("from/data.bin", std::string(200000, 'd'));
  // A mode other than the 0644 a new file gets under the common umask 022, so a copy that ignored
  // the source's mode would show.
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  const std::string to = dir.file("to");
  fs::create_directories(to);
  dir.write("to/taken", "kept");

  Status copied = copy_file_exclusive(source, to, ".part-", to + "/data.bin");
  ASSERT_TRUE(copied.ok()) << copied.error_text();
  EXPECT_EQ(TempDir::read(to + "/data.bin"), std::string(200000, 'd'));
  struct stat st {};
  ASSERT_EQ(::stat((to + "/data.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  struct Case {
    std::string source;
    std::string target;
    std::string error;
  };
  // Each row fails for a different reason: the target exists, the source is missing, the source is
  // a folder. The last two share an unused target name, which must still be unused afterwards.
  const Case refused[] = {
      {source, to + "/taken", "File exists (os error 17)"},
      {dir.file("from/missing"), to + "/other", "No such file or directory (os error 2)"},
      {dir.file("from"), to + "/other", "Is a directory (os error 21)"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.source + " -> " + c.target);
    Status s = copy_file_exclusive(c.source, to, ".part-", c.target);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error_text(), c.error);
  }
  // Neither a temporary file nor a refused copy is left, and the taken name kept its file.
  EXPECT_EQ(TempDir::names_in(to), (std::vector<std::string>{"data.bin", "taken"}));
  EXPECT_EQ(TempDir::read(to + "/taken"), "kept");
}

}  // namespace
}  // namespace quillo::platform
