#include "lib/platform/std_streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quillo::platform {
namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(StdStreams, ReadsWhatWasWrittenThenTheEnd) {
  Pipe p;
  ASSERT_EQ(write_all(p.fds[1], "line one\n"), WriteStatus::kWritten);
  p.close_write();
  char buffer[64];
  const long n = read_some(p.fds[0], buffer, sizeof buffer);
  ASSERT_EQ(n, 9);
  EXPECT_EQ(std::string(buffer, 9), "line one\n");
  EXPECT_EQ(read_some(p.fds[0], buffer, sizeof buffer), 0);
  EXPECT_EQ(read_some(-1, buffer, sizeof buffer), -1);
}

TEST(StdStreams, AWriteThatCannotGoOutFailsAndAGoneReaderIsClosed) {
  Pipe p;
  // The read end takes no writes: a failure, not a closed reader.
  EXPECT_EQ(write_all(p.fds[0], "x"), WriteStatus::kFailed);
  EXPECT_EQ(write_all(-1, "x"), WriteStatus::kFailed);
  // In a child process, since the signal setting outlives the call; the pipe is its own, so no
  // copy of the read end stays open in this one.
  EXPECT_EXIT(
      {
        ignore_broken_pipe();
        Pipe gone;
        gone.close_read();
        std::_Exit(write_all(gone.fds[1], "x") == WriteStatus::kClosed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillo::platform
