#include "lib/platform/launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "commands/scratch.h"
#include "lib/commands/file_actions.h"

namespace quillo {
namespace {

using testing::ScratchDir;
using testing::wait_for_record;
using testing::write_file;
using testing::write_recording_script;

// Turns a file:// URI back into the path bytes it encodes.
std::string decode_file_uri(const std::string& uri) {
  EXPECT_EQ(uri.rfind("file://", 0), 0u) << uri;
  std::string path;
  for (size_t i = 7; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size()) {
      path += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  return path;
}

TEST(FileUri, EncodesEveryByteOutsideTheUnreservedSet) {
  struct Case {
    std::string path;
    std::string uri;
  };
  const Case cases[] = {
      {"/home/u/report.pdf", "file:///home/u/report.pdf"},
      {"/a b/c", "file:///a%20b/c"},
      {"/x/it's \"q\"", "file:///x/it%27s%20%22q%22"},
      {"/x/a&b;c$(rm -rf ~)`id`", "file:///x/a%26b%3Bc%24%28rm%20-rf%20~%29%60id%60"},
      {"/x/100%.txt", "file:///x/100%25.txt"},
      {"/x/Grüße", "file:///x/Gr%C3%BC%C3%9Fe"},
      {"/x/a\nb\\c", "file:///x/a%0Ab%5Cc"},
      {"/x/\xff", "file:///x/%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::file_uri(c.path), c.uri) << c.path;
}

TEST(AbsolutePathText, AnchorsRelativePathsAtTheCurrentFolder) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(platform::absolute_path_text("/abs/x"), "/abs/x");
  EXPECT_EQ(platform::absolute_path_text("-rf"), cwd + "/-rf");
}

// Names that a shell or an option parser would read as something else.
const char* const kHostileNames[] = {
    "plain.txt",       "with blank.txt", "it's.txt",
    "say \"hi\".txt",  "a&b.txt",        "semi;colon.txt",
    "$(touch pwned)",  "`touch pwned2`", "-rf",
    "--help",          "tab\there.txt",  "new\nline.txt",
    "back\\slash.txt", "percent%41.txt",
};

class LauncherTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string record = dir / "record";
  platform::LauncherPrograms programs{dir / "fake-open", dir / "fake-bus"};

  void SetUp() override { std::filesystem::create_directories(dir / "files"); }
};

TEST_F(LauncherTest, OpenHandsTheOpenerExactlyOneFileUriOfThePath) {
  for (const char* name : kHostileNames) {
    SCOPED_TRACE(name);
    const std::string path = dir / ("files/" + std::string(name));
    write_file(path, "x");
    std::filesystem::remove(record);
    write_recording_script(programs.opener, record);

    ASSERT_TRUE(commands::open_indexed_file(path, programs).ok());
    const auto args = wait_for_record(record);
    ASSERT_TRUE(args.has_value());
    ASSERT_EQ(args->size(), 1u);
    EXPECT_EQ(decode_file_uri((*args)[0]), path);
  }
  // Nothing was ever run by a shell.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned2"));
  EXPECT_FALSE(std::filesystem::exists(dir / "files/pwned"));
}

TEST_F(LauncherTest, TheStartedOpenerHasItsStandardStreamsOnDevNull) {
  const std::string path = dir / "files/a.txt";
  write_file(path, "x");
  write_recording_script(programs.opener, record);
  ASSERT_TRUE(commands::open_indexed_file(path, programs).ok());
  ASSERT_TRUE(wait_for_record(record).has_value());
  EXPECT_EQ(testing::read_file(record + ".stdio"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(LauncherTest, OpenAnswersTheGoneTextAndStartsNothingForAMissingFile) {
  // The opener does not exist: trying to start it would answer a start failure instead.
  for (const std::string& path : {dir / "files/never.txt", dir / "gone/x.txt", std::string("")}) {
    const Status status = commands::open_indexed_file(path, programs);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error_text(), "This file was moved or deleted since it was indexed.");
  }
}

TEST_F(LauncherTest, OpenOfAFolderIsHandedOnLikeAFile) {
  write_recording_script(programs.opener, record);
  ASSERT_TRUE(commands::open_indexed_file(dir / "files", programs).ok());
  const auto args = wait_for_record(record);
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(*args, std::vector<std::string>{platform::file_uri(dir / "files")});
}

TEST_F(LauncherTest, AnOpenerThatCannotBeStartedAnswersTheSystemText) {
  const std::string path = dir / "files/a.txt";
  write_file(path, "x");
  const Status status = commands::open_indexed_file(path, programs);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error_text(), "No such file or directory (os error 2)");

  write_file(programs.opener, "not executable");
  ::chmod(programs.opener.c_str(), 0644);
  const Status denied = commands::open_indexed_file(path, programs);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error_text(), "Permission denied (os error 13)");
}

TEST_F(LauncherTest, AFileTheOpenerWouldRunIsShownInItsFolderInstead) {
  // The opener does not exist, so a file handed to it answers its start failure; a file shown
  // instead reaches the file manager's call and answers why it was not opened.
  const std::string not_opened = "No such file or directory (os error 2)";
  std::filesystem::create_directories(dir / "files/a folder");
  ::chmod((dir / "files/a folder").c_str(), 0755);
  struct Case {
    const char* name;
    mode_t mode;
    bool shown;
  };
  const Case cases[] = {
      {"tool", 0755, true},          {"script.sh", 0700, true},
      {"group may run", 0650, true}, {"others may run", 0641, true},
      {"start.desktop", 0644, true}, {"Start.DESKTOP", 0600, true},
      {"report.pdf", 0644, false},   {"start.desktop.txt", 0644, false},
      {"desktop", 0644, false},      {".desktop.bak", 0644, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("files/" + std::string(c.name));
    write_file(path, "#!/bin/sh\ntouch pwned\n");
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    std::filesystem::remove(record);
    write_recording_script(programs.bus_call, record);

    const Status status = commands::open_indexed_file(path, programs);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(platform::opener_would_run(path), c.shown);
    if (!c.shown) {
      EXPECT_EQ(status.error_text(), not_opened);
      continue;
    }
    EXPECT_EQ(status.error_text(), commands::kRunnableShownText);
    const auto args = wait_for_record(record);
    ASSERT_TRUE(args.has_value());
    ASSERT_EQ(args->size(), 10u);
    EXPECT_EQ((*args)[8], "['" + platform::file_uri(path) + "']");
  }
  // A link is judged by what it leads to; a folder is opened whatever its modes.
  std::filesystem::create_symlink(dir / "files/tool", dir / "files/harmless.txt");
  std::filesystem::remove(record);
  EXPECT_EQ(commands::open_indexed_file(dir / "files/harmless.txt", programs).error_text(),
            commands::kRunnableShownText);
  // The file manager's call was started: it is done writing before the folder goes.
  const auto shown = wait_for_record(record);
  ASSERT_TRUE(shown.has_value());
  ASSERT_EQ(shown->size(), 10u);
  EXPECT_EQ((*shown)[8], "['" + platform::file_uri(dir / "files/harmless.txt") + "']");
  EXPECT_EQ(commands::open_indexed_file(dir / "files/a folder", programs).error_text(), not_opened);
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(LauncherTest, RevealCallsShowItemsWithTheUriAsOneQuotedListItem) {
  for (const char* name : kHostileNames) {
    SCOPED_TRACE(name);
    // No existence check: the file need not be there.
    const std::string path = dir / ("files/" + std::string(name));
    std::filesystem::remove(record);
    write_recording_script(programs.bus_call, record);

    ASSERT_TRUE(commands::reveal_in_explorer(path, programs).ok());
    const auto args = wait_for_record(record);
    ASSERT_TRUE(args.has_value());
    const std::vector<std::string> expected = {"call",
                                               "--session",
                                               "--dest",
                                               "org.freedesktop.FileManager1",
                                               "--object-path",
                                               "/org/freedesktop/FileManager1",
                                               "--method",
                                               "org.freedesktop.FileManager1.ShowItems",
                                               "['" + platform::file_uri(path) + "']",
                                               "''"};
    EXPECT_EQ(*args, expected);
    // The list item stays one GVariant string literal: nothing inside can end it.
    const std::string item = (*args)[8].substr(2, (*args)[8].size() - 4);
    EXPECT_EQ(item.find_first_of("'\"\\ "), std::string::npos) << item;
    EXPECT_EQ(decode_file_uri(item), path);
  }
}

TEST_F(LauncherTest, RevealFallsBackToOpeningTheFolderWhenTheCallFails) {
  const std::string path = dir / "files/some file.txt";
  write_recording_script(programs.bus_call, dir / "bus-record", /*exit_code=*/1);
  write_recording_script(programs.opener, record);
  ASSERT_TRUE(commands::reveal_in_explorer(path, programs).ok());
  ASSERT_TRUE(wait_for_record(dir / "bus-record").has_value());
  const auto args = wait_for_record(record);
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(*args, std::vector<std::string>{platform::file_uri(dir / "files")});
}

TEST_F(LauncherTest, RevealWithoutABusToolOpensTheFolderAtOnce) {
  write_recording_script(programs.opener, record);
  ASSERT_TRUE(commands::reveal_in_explorer(dir / "files/x.txt", programs).ok());
  const auto args = wait_for_record(record);
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(*args, std::vector<std::string>{platform::file_uri(dir / "files")});
}

TEST_F(LauncherTest, RevealAnswersTheStartFailureWhenNothingCanBeStarted) {
  const Status status = commands::reveal_in_explorer(dir / "files/x.txt", programs);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error_text(), "No such file or directory (os error 2)");
}

// Runs `body` in a forked child with its standard output on a pipe, and returns what it wrote
// and its exit status (-1 when it did not exit normally).
struct ChildRun {
  std::string output;
  int exit_status = -1;
};
template <typename Body>
ChildRun run_in_child(Body body) {
  ChildRun run;
  int out[2];
  if (::pipe(out) != 0) return run;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    ::dup2(out[1], STDOUT_FILENO);
    std::_Exit(body());
  }
  ::close(out[1]);
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    run.output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
    run.exit_status = WEXITSTATUS(status);
  return run;
}

// The restart replaces the process; the new image must see its arguments and none of the old
// image's descriptors beyond the standard streams.
TEST(ReplaceProcess, StartsTheProgramWithItsArgumentsAndOnlyTheStandardStreams) {
  const ChildRun run = run_in_child([] {
    const int extra = ::open("/dev/null", O_RDONLY);  // not close-on-exec
    if (extra < 3) return 3;
    platform::replace_process(
        "/bin/sh", {"sh", "-c", "printf '%s|' \"$0\"; ls /proc/self/fd | sort -n | tr '\\n' ' '",
                    "first argument"});
    return 4;
  });
  EXPECT_EQ(run.exit_status, 0);
  // ls itself opens one descriptor to read the folder (3), so the listing is 0 1 2 3.
  EXPECT_EQ(run.output, "first argument|0 1 2 3 ");
}

// Another thread (the toolkit's file monitor, say) reads its descriptor until the very moment
// the image is replaced; it must never find it closed under it, which made that thread abort the
// program mid-restart. A failed replacement leaves the program as it was, descriptors included.
TEST(ReplaceProcess, LeavesEveryDescriptorOpenUntilTheImageIsReplaced) {
  const ChildRun watched = run_in_child([] {
    const int extra = ::open("/dev/null", O_RDONLY);
    if (extra < 3) return 3;
    std::thread([extra] {
      for (;;) {
        if (::fcntl(extra, F_GETFD) == -1) std::_Exit(9);
      }
    }).detach();
    platform::replace_process("/bin/sh", {"sh", "-c", "exit 0"});
    return 4;
  });
  EXPECT_EQ(watched.exit_status, 0) << "9: a thread found its descriptor closed before the exec";

  const ChildRun failed = run_in_child([] {
    const int extra = ::open("/dev/null", O_RDONLY);
    if (extra < 3) return 3;
    const std::string failure =
        platform::replace_process("/nonexistent/quillo-test-program", {"quillo-test-program"});
    const int flags = ::fcntl(extra, F_GETFD);
    if (flags == -1) return 7;                // closed by the failed attempt
    if ((flags & FD_CLOEXEC) == 0) return 8;  // would leak into a later image
    const bool written = ::write(STDOUT_FILENO, failure.data(), failure.size()) ==
                         static_cast<ssize_t>(failure.size());
    return written ? 0 : 6;
  });
  EXPECT_EQ(failed.exit_status, 0);
  EXPECT_EQ(failed.output, "No such file or directory");
}

}  // namespace
}  // namespace quillo
