/*
 * Runs ChangeNotifier on real folders and the kernel's inotify queue. There is no reading thread:
 * the notifier learns of changes only when a test calls read_pending, here through read_while and
 * read_until, or retry_gaps, so each test reads first and then asks what is watched. The tests
 * cover folders that appear, move and vanish, a queue that overflows, a watch limit that is too
 * low and a root that goes away and returns.
 */
#include "lib/platform/change_notifier.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "support/watch_limit.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "quillo-notify-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer.
    root_ = mkdtemp(templ.data());
  }
  void TearDown() override {
    // The notifier goes first, so it is no longer watching when its root is removed.
    notifier_.reset();
    fs::remove_all(root_);
  }

  // Replaces any on_problem the caller has set, so that messages are collected in problems_.
  // Watching the root must succeed here; a test that expects it to fail creates its own notifier.
  void start(ChangeNotifierOptions options = {}) {
    options.on_problem = [this](const std::string& m) { problems_.push_back(m); };
    auto n = ChangeNotifier::create(std::move(options));
    ASSERT_TRUE(n.ok()) << n.error_text();
    notifier_ = std::move(n.value());
    ASSERT_TRUE(notifier_->watch_recursive(root_).ok());
  }

  std::string p(const std::string& rel) const { return root_ + "/" + rel; }

  // Reads until every expected path was reported or 10 s have passed; returns what was seen.
  std::set<std::string> read_until(const std::set<std::string>& expected) {
    std::set<std::string> seen;
    read_while(
        [&] {
          for (const auto& e : expected) {
            if (!seen.count(e)) return true;
          }
          return false;
        },
        seen);
    return seen;
  }

  // Reads while `more` holds, for at most 10 s.
  void read_while(const std::function<bool()>& more, std::set<std::string>& seen) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up && more()) {
      // The short wait makes `more` run again at least about every 100 ms even when no event
      // comes, which matters for conditions other than a reported path.
      struct pollfd pfd = {notifier_->fd(), POLLIN, 0};
      ::poll(&pfd, 1, 100);
      ChangeBatch b = notifier_->read_pending();
      seen.insert(b.paths.begin(), b.paths.end());
      // Stays set once an overflow was seen, since later batches may come without the flag.
      overflowed_ = overflowed_ || b.overflowed;
    }
  }

  std::string root_;
  std::unique_ptr<ChangeNotifier> notifier_;
  std::vector<std::string> problems_;
  bool overflowed_ = false;
};

TEST_F(NotifierTest, WatchesEveryFolderAndFollowsNewMovedAndDeletedOnes) {
  fs::create_directories(p("a/b"));
  fs::create_directories(p("skipped/inner"));
  ChangeNotifierOptions options;
  // The filter would accept "inner", but a refused folder is not entered, so nothing below it is
  // watched either.
  options.folder_filter = [](std::string_view name) { return name != "skipped"; };
  start(options);
  EXPECT_TRUE(notifier_->is_watched(root_));
  EXPECT_TRUE(notifier_->is_watched(p("a/b")));
  EXPECT_FALSE(notifier_->is_watched(p("skipped")));
  EXPECT_FALSE(notifier_->is_watched(p("skipped/inner")));

  std::ofstream(p("a/b/file.txt")) << "x";
  EXPECT_TRUE(read_until({p("a/b/file.txt")}).count(p("a/b/file.txt")));

  // A new folder is watched as soon as its creation is read, and so are folders inside it.
  fs::create_directories(p("new/nested"));
  // Reading is what places the new watches. The nested folder may be made before "new" has a watch
  // and then causes no event, so it is found only by looking inside "new".
  read_until({p("new")});
  EXPECT_TRUE(notifier_->is_watched(p("new")));
  EXPECT_TRUE(notifier_->is_watched(p("new/nested")));
  std::ofstream(p("new/nested/n.txt")) << "x";
  EXPECT_TRUE(read_until({p("new/nested/n.txt")}).count(p("new/nested/n.txt")));

  // A renamed folder: both names are reported, the watches move to the new name.
  fs::rename(p("a"), p("renamed"));
  auto seen = read_until({p("a"), p("renamed")});
  EXPECT_TRUE(seen.count(p("a")));
  EXPECT_TRUE(seen.count(p("renamed")));
  EXPECT_FALSE(notifier_->is_watched(p("a/b")));
  EXPECT_TRUE(notifier_->is_watched(p("renamed/b")));
  std::ofstream(p("renamed/b/after.txt")) << "x";
  EXPECT_TRUE(read_until({p("renamed/b/after.txt")}).count(p("renamed/b/after.txt")));

  // A deleted folder is reported and its watches are dropped.
  const size_t before = notifier_->watch_count();
  fs::remove_all(p("new"));
  EXPECT_TRUE(read_until({p("new")}).count(p("new")));
  // The kernel's notices of the removed watches come after the deletion events.
  std::set<std::string> ignored;
  read_while([&] { return notifier_->watch_count() != before - 2; }, ignored);
  EXPECT_EQ(notifier_->watch_count(), before - 2);
  EXPECT_FALSE(notifier_->is_watched(p("new/nested")));
  EXPECT_TRUE(problems_.empty());
}

TEST_F(NotifierTest, AnOverflowIsReportedAndTheWatchesAreRebuilt) {
  start();
  // More events than the kernel queues (fs.inotify.max_queued_events) while nobody reads.
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  size_t limit = 16384;
  // If the file cannot be opened, the extraction leaves `limit` at 16384.
  limit_file >> limit;
  // Each file has its own name because inotify merges identical events that follow each other, and
  // repeated writes to one file might not fill the queue.
  for (size_t i = 0; i < limit; ++i) std::ofstream(p("f" + std::to_string(i)));
  // A folder made meanwhile: its creation event is lost with the rest.
  fs::create_directories(p("made-during-overflow/x"));

  std::set<std::string> seen;
  read_while([&] { return !overflowed_; }, seen);
  EXPECT_TRUE(overflowed_);
  ASSERT_FALSE(problems_.empty());
  EXPECT_NE(problems_[0].find("missed some changes"), std::string::npos);
  // No event told of this folder, so only a fresh walk of the tree after the overflow can have
  // found it.
  EXPECT_TRUE(notifier_->is_watched(p("made-during-overflow/x")));
  EXPECT_TRUE(notifier_->is_watched(root_));
}

// The root and six pairs of folders make 13. Running out of watches is an error, but the five
// already placed stay in use and the rest are counted as gaps, apart from missing roots.
TEST_F(NotifierTest, FoldersPastTheWatchLimitAreGapsUntilWatchesAreFree) {
  for (int i = 0; i < 6; ++i) fs::create_directories(p("d" + std::to_string(i) + "/inner"));
  const quillo::testing::ScopedWatchLimit limit(5);
  ChangeNotifierOptions options;
  options.on_problem = [this](const std::string& m) { problems_.push_back(m); };
  auto n = ChangeNotifier::create(std::move(options));
  ASSERT_TRUE(n.ok());
  notifier_ = std::move(n.value());
  const Status s = notifier_->watch_recursive(root_);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error_text().find("fs.inotify.max_user_watches"), std::string::npos);
  EXPECT_EQ(notifier_->watch_count(), 5u);
  WatchGaps gaps = notifier_->gaps();
  EXPECT_EQ(gaps.unwatched_folders, 8u);  // 13 folders, 5 watches
  EXPECT_TRUE(gaps.limit_reached);
  EXPECT_TRUE(gaps.missing_roots.empty());

  // Watches freed: the next retry places them and names the folders to read again.
  for (int i = 0; i < 6; ++i) fs::remove_all(p("d" + std::to_string(i)));
  std::set<std::string> ignored;
  // Deleting the folders frees their watches in the kernel; the count falls only as the notices
  // are read. At most one watch is left when the loop ends in time.
  read_while([&] { return notifier_->watch_count() > 1; }, ignored);
  // Made after the last read, so retry_gaps has to find it by itself. With the root that makes
  // three folders, within the limit of five.
  fs::create_directories(p("late/inner"));
  const std::vector<std::string> again = notifier_->retry_gaps();
  EXPECT_FALSE(again.empty());
  EXPECT_TRUE(notifier_->is_watched(p("late/inner")));
  EXPECT_EQ(notifier_->gaps().unwatched_folders, 0u);
}

// An inotify watch belongs to the folder itself and not to its path, so after a rename it lives on
// under the other name. The notifier must therefore notice that the path no longer leads to the
// watched folder. The cases share one notifier, and each must end with the root watched again for
// the next to start.
TEST_F(NotifierTest, ARootThatVanishesIsAGapAndIsWatchedAgainWhenItReturns) {
  start();
  const std::string away = root_ + "-away";
  struct Case {
    const char* name;
    std::function<void()> vanish;
    std::function<void()> come_back;
    bool reported;  // the notifier reads the vanishing from an event, not only by looking
  };
  const std::vector<Case> cases = {
      {"deleted and made again", [&] { fs::remove_all(root_); },
       [&] { fs::create_directories(root_ + "/sub"); }, true},
      {"its parent renamed and back", [&] { fs::rename(root_, away); },
       [&] { fs::rename(away, root_); }, true},
      {"replaced by another folder", [&] { fs::rename(root_, away); },
       [&] {
         // The new folder is made while the old one still exists, so the two cannot have the same
         // inode number.
         fs::create_directories(root_);
         fs::remove_all(away);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.vanish();
    if (c.reported) {
      EXPECT_TRUE(read_until({root_}).count(root_));
    }
    std::vector<std::string> again = notifier_->retry_gaps();
    EXPECT_EQ(notifier_->gaps().missing_roots, std::vector<std::string>{root_});
    c.come_back();
    again = notifier_->retry_gaps();
    // The root must be named for reading again, because changes made while it was unwatched gave
    // no events.
    EXPECT_NE(std::find(again.begin(), again.end(), root_), again.end());
    EXPECT_TRUE(notifier_->gaps().missing_roots.empty());
    EXPECT_TRUE(notifier_->is_watched(root_));
    // Shows that the new watch delivers events and is not just listed.
    std::ofstream(p("after.txt")) << "x";
    EXPECT_TRUE(read_until({p("after.txt")}).count(p("after.txt")));
    fs::remove(p("after.txt"));
  }
}

TEST(ChangeNotifier, RootThatCannotBeWatchedFailsWithTheSystemText) {
  auto n = ChangeNotifier::create({});
  ASSERT_TRUE(n.ok());
  const Status s = n.value()->watch_recursive("/nonexistent-quillo-root");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error_text().find("(os error 2)"), std::string::npos) << s.error_text();
  EXPECT_EQ(n.value()->watch_count(), 0u);
}

}  // namespace
}  // namespace quillo::platform
