/*
 * Checks which paths system_content_source() agrees to open, how an opened file is read by offset,
 * and how device and inode numbers tell whether two names mean the same file.
 */
#include "lib/platform/content_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "index/temp_dir.h"

namespace quillo::platform {
namespace {

// The folder and the pipe exist, so their refusal has a text of its own without an error number,
// unlike the two paths that the system cannot resolve.
TEST(ContentReader, RefusesWhatCannotBeReadWithTheSystemsText) {
  quillo::testing::TempDir dir;
  dir.write("file.txt", "x");
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {dir.file("missing.txt"), "No such file or directory (os error 2)"},
      {dir.file("file.txt/inside"), "Not a directory (os error 20)"},
      {dir.path().string(), "not a regular file"},
      // Refused at once: opening waits for no writer.
      {dir.file("pipe"), "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = system_content_source().open(c.path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error_text(), c.error);
  }
}

TEST(ContentReader, ReadsByOffsetAndKnowsOneFileByTwoNames) {
  quillo::testing::TempDir dir;
  const std::string path = dir.write("data.bin", "abcdefghij");
  ASSERT_EQ(::link(path.c_str(), dir.file("second.bin").c_str()), 0);
  auto opened = system_content_source().open(path);
  ASSERT_TRUE(opened.ok()) << opened.error_text();
  // Refers to the object that `opened` owns, so `opened` must stay alive as long as `file` is
  // used.
  ContentFile& file = **opened;
  EXPECT_EQ(file.size(), 10);

  struct Case {
    int64_t offset;
    size_t len;
    std::string got;
  };
  // Ten bytes asked for at offset 6 give the four that are left. At the end or past it, a read
  // succeeds with zero bytes.
  const Case cases[] = {{0, 4, "abcd"}, {6, 10, "ghij"}, {10, 4, ""}, {40, 4, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string buffer(c.len, '\0');
    auto n = file.read_at(c.offset, reinterpret_cast<uint8_t*>(buffer.data()), c.len);
    ASSERT_TRUE(n.ok()) << n.error_text();
    EXPECT_EQ(buffer.substr(0, *n), c.got);
  }

  auto second = system_content_source().open(dir.file("second.bin"));
  ASSERT_TRUE(second.ok()) << second.error_text();
  EXPECT_EQ((*second)->device(), file.device());
  EXPECT_EQ((*second)->inode(), file.inode());
  // The same bytes in a separate file give another inode: identity does not depend on the
  // contents.
  auto other = system_content_source().open(dir.write("other.bin", "abcdefghij"));
  ASSERT_TRUE(other.ok()) << other.error_text();
  EXPECT_NE((*other)->inode(), file.inode());
}

}  // namespace
}  // namespace quillo::platform
