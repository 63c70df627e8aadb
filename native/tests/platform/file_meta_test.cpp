/*
 * Checks metadata reading, path questions, path resolution and two kinds of small conversion
 * against real files, links and folders. The fixture makes a fresh folder under /tmp before each
 * of its tests and removes it afterwards, so the tests share no files. Expected error texts pair
 * the system's message with its errno value, which ties them to Linux numbering. The time and
 * last-name tests need no folder and run from tables of input and answer.
 */
#include "lib/platform/file_meta.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/platform/filetime.h"
#include "lib/platform/path_parts.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

class FileMetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quillo-meta-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before the path is returned. A caller that measures the size at once therefore sees all
  // the bytes.
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path dir_;
};

TEST_F(FileMetaTest, ReadsSizeKindAndTimes) {
  const std::string file = write("a.txt", "hello");
  // Entry 0 is the access time and entry 1 the modification time. They differ so that reading the
  // wrong one shows, and the nanoseconds are at their maximum so that rounding would give
  // 1'700'000'124.
  struct timespec times[2] = {{1'600'000'000, 0}, {1'700'000'123, 999'999'999}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  auto meta = read_file_meta(file);
  ASSERT_TRUE(meta.ok()) << meta.error_text();
  EXPECT_EQ(meta->kind, FileKind::kRegular);
  EXPECT_EQ(meta->size_bytes, 5);
  EXPECT_EQ(meta->modified_at, 1'700'000'123);  // fraction dropped

  auto folder = read_file_meta(dir_.string());
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->kind, FileKind::kDirectory);
}

TEST_F(FileMetaTest, FollowsLinksUnlessAsked) {
  const std::string file = write("target.bin", std::string(1234, 'x'));
  const std::string link = (dir_ / "link").string();
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // A hard link is a second name for the same inode, while a symbolic link has an inode of its
  // own. The comparisons below depend on that difference.
  const std::string hard = (dir_ / "hard").string();
  ASSERT_EQ(::link(file.c_str(), hard.c_str()), 0);

  auto followed = read_file_meta(link);
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed->kind, FileKind::kRegular);
  EXPECT_EQ(followed->size_bytes, 1234);
  auto itself = read_file_meta(link, LinkMode::kNoFollow);
  ASSERT_TRUE(itself.ok());
  EXPECT_EQ(itself->kind, FileKind::kSymlink);

  auto original = read_file_meta(file);
  auto second_name = read_file_meta(hard);
  ASSERT_TRUE(original.ok() && second_name.ok());
  EXPECT_EQ(original->inode, second_name->inode);
  EXPECT_EQ(original->device, second_name->device);
  EXPECT_NE(original->inode, itself->inode);
}

TEST_F(FileMetaTest, FailuresCarryTheSystemText) {
  auto missing = read_file_meta((dir_ / "nope").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_text(), "No such file or directory (os error 2)");
  // The link exists but its target does not: following it has to fail, while asking about the link
  // itself has to succeed.
  const std::string dangling = (dir_ / "dangling").string();
  ASSERT_EQ(symlink((dir_ / "gone").c_str(), dangling.c_str()), 0);
  EXPECT_FALSE(read_file_meta(dangling).ok());
  EXPECT_TRUE(read_file_meta(dangling, LinkMode::kNoFollow).ok());
  // A NUL would silently cut the path short at the system call.
  const std::string file = write("x", "");
  // The explicit length 6 keeps the NUL and what follows it in the string. Cut at the NUL, the
  // path would name the existing file x and the read would wrongly succeed.
  EXPECT_FALSE(read_file_meta(file + std::string("\0/../x", 6)).ok());
}

TEST_F(FileMetaTest, ProbeTellsAGonePathFromOneThatCannotBeRead) {
  const std::string file = write("here.txt", "x");
  // mkdtemp creates the outer folder with mode 0700, so it is opened to 0755 further down. That
  // leaves this folder's own 0700 as what stops another user from reaching the inner file.
  const std::string locked = (dir_ / "locked").string();
  ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
  const std::string inside = locked + "/inner.txt";
  std::ofstream(inside) << "x";
  ::chmod(dir_.c_str(), 0755);

  // The answer has two layers: the outer result says whether the question could be answered, the
  // inner optional whether anything is there.
  auto present = probe_file_meta(file);
  ASSERT_TRUE(present.ok());
  ASSERT_TRUE(present->has_value());
  EXPECT_EQ((*present)->kind, FileKind::kRegular);
  // A name below a regular file fails with "not a directory" instead of "no such file", yet it
  // counts as gone too.
  for (const std::string& gone : {(dir_ / "nope").string(), file + "/below"}) {
    auto probed = probe_file_meta(gone);
    ASSERT_TRUE(probed.ok()) << gone << ": " << probed.error_text();
    EXPECT_FALSE(probed->has_value()) << gone;
  }
  // Tests run as root, for whom permission bits do not count: read as nobody instead.
  const bool was_root = geteuid() == 0;
  // setfsuid changes the identity used for file access only, so the process can switch back. The
  // switch back comes before the assertions, because a failed ASSERT returns at once and would
  // leave the cleanup running as nobody.
  if (was_root) setfsuid(65534);
  auto denied = probe_file_meta(inside);
  if (was_root) setfsuid(0);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error_text(), "Permission denied (os error 13)");
}

TEST_F(FileMetaTest, QuickQuestionsAboutAPathFollowLinks) {
  const std::string file = write("file.txt", "x");
  const std::string folder = (dir_ / "folder").string();
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string to_file = (dir_ / "to-file").string();
  const std::string to_folder = (dir_ / "to-folder").string();
  const std::string dangling = (dir_ / "dangling").string();
  ASSERT_EQ(symlink(file.c_str(), to_file.c_str()), 0);
  ASSERT_EQ(symlink(folder.c_str(), to_folder.c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "gone").c_str(), dangling.c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool exists, folder, regular;
  };
  // The pipe exists but is neither a folder nor a regular file, so "not a folder" must not be
  // taken for "regular". In the last row, cutting the path at its NUL would leave the existing
  // folder and turn the answers true.
  const Case cases[] = {
      {file, true, false, true},
      {folder, true, true, false},
      {to_file, true, false, true},
      {to_folder, true, true, false},
      {dangling, false, false, false},
      {(dir_ / "pipe").string(), true, false, false},
      {(dir_ / "nope").string(), false, false, false},
      {file + "/below", false, false, false},
      {folder + std::string("\0/../file.txt", 13), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_exists(c.path), c.exists);
    EXPECT_EQ(is_folder(c.path), c.folder);
    EXPECT_EQ(is_regular_file(c.path), c.regular);
  }
}

TEST_F(FileMetaTest, RealPathResolvesLinksAndDotsOrGivesTheSystemText) {
  const std::string folder = (dir_ / "folder").string();
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string link = (dir_ / "link").string();
  ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
  // The temporary folder's own path may run through a link, so the expected answers start from its
  // resolved form.
  const std::string real_dir = fs::canonical(dir_).string();
  struct Case {
    std::string path;
    std::string answer;  // the path, or the error text
    bool ok;
  };
  const Case cases[] = {
      {link + "/", real_dir + "/folder", true},
      {link + "/../folder/.", real_dir + "/folder", true},
      {(dir_ / "nope").string(), "No such file or directory (os error 2)", false},
      {folder + std::string("\0/x", 3), "Invalid argument (os error 22)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto resolved = real_path(c.path);
    // This has to stop the test on a mismatch, since the next line reads either the value or the
    // error text according to the expected outcome.
    ASSERT_EQ(resolved.ok(), c.ok);
    EXPECT_EQ(c.ok ? *resolved : resolved.error_text(), c.answer);
  }
}

TEST(FiletimeToUnix, ConvertsAndDropsPre1970) {
  struct Case {
    int64_t filetime;
    std::optional<int64_t> unix_seconds;
  };
  // A FILETIME counts ticks of 100 ns, so 10'000'000 make a second: 9'999'999 ticks past the epoch
  // is still second 0. For the large row, 133'000'000'000'000'000 less the epoch leaves
  // 16'555'264'000'000'000 ticks, or 1'655'526'400 seconds. Zero and negative inputs give no time.
  const Case cases[] = {
      {0, std::nullopt},
      {-1, std::nullopt},
      {kFiletimeUnixEpoch - 1, std::nullopt},
      {kFiletimeUnixEpoch, 0},
      {kFiletimeUnixEpoch + 9'999'999, 0},
      {kFiletimeUnixEpoch + 10'000'000, 1},
      {133'000'000'000'000'000, 1'655'526'400},
      {INT64_MAX, (INT64_MAX - kFiletimeUnixEpoch) / 10'000'000},
  };
  for (const auto& c : cases) EXPECT_EQ(filetime_to_unix(c.filetime), c.unix_seconds) << c.filetime;
}

TEST(TimespecToUnix, ConvertsAndDropsPre1970) {
  struct Case {
    int64_t seconds;
    uint32_t nanoseconds;
    std::optional<int64_t> unix_seconds;
  };
  // Nanoseconds add forward from the second, so -1 with 500'000'000 is half a second before 1970
  // and is dropped, not rounded up to 0.
  const Case cases[] = {
      {0, 0, 0},
      {0, 999'999'999, 0},
      {-1, 0, std::nullopt},
      {-1, 500'000'000, std::nullopt},
      {1'700'000'000, 1, 1'700'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timespec_to_unix(c.seconds, c.nanoseconds), c.unix_seconds) << c.seconds;
  }
}

TEST(LastComponent, TakesTheFinalName) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> last;
  };
  // Trailing slashes and a final "." are passed over to reach the name before them, but a final
  // ".." gives no name at all. A leading dot, as in ".env", is part of the name.
  const Case cases[] = {
      {"/home/u/a.txt", "a.txt"}, {"/home/u/dir/", "dir"}, {"b", "b"},
      {"/home/u/dir/.", "dir"},   {"", std::nullopt},      {"/", std::nullopt},
      {"/a/..", std::nullopt},    {".", std::nullopt},     {"/.env", ".env"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_component(c.path), c.last) << c.path;
}

}  // namespace
}  // namespace quillo::platform
