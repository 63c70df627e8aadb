#include "lib/platform/change_notifier.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "quillo-notify-XXXXXX").string();
    root_ = mkdtemp(templ.data());
  }
  void TearDown() override {
    notifier_.reset();
    fs::remove_all(root_);
  }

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
      struct pollfd pfd = {notifier_->fd(), POLLIN, 0};
      ::poll(&pfd, 1, 100);
      ChangeBatch b = notifier_->read_pending();
      seen.insert(b.paths.begin(), b.paths.end());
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
  limit_file >> limit;
  for (size_t i = 0; i < limit; ++i) std::ofstream(p("f" + std::to_string(i)));
  // A folder made meanwhile: its creation event is lost with the rest.
  fs::create_directories(p("made-during-overflow/x"));

  std::set<std::string> seen;
  read_while([&] { return !overflowed_; }, seen);
  EXPECT_TRUE(overflowed_);
  ASSERT_FALSE(problems_.empty());
  EXPECT_NE(problems_[0].find("missed some changes"), std::string::npos);
  EXPECT_TRUE(notifier_->is_watched(p("made-during-overflow/x")));
  EXPECT_TRUE(notifier_->is_watched(root_));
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
