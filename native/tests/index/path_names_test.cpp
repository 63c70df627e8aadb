// Names that no text can carry exactly (bytes that are not UTF-8) and paths too long for the
// system's calls by path: the pass and the watcher leave both out, the pass says how many, and
// every path the index holds names a file that its users can reach by that path.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "index/file_rows.h"
#include "index/temp_dir.h"
#include "lib/index/indexer.h"
#include "lib/index/name_rules.h"
#include "lib/index/watcher.h"
#include "lib/platform/file_meta.h"

namespace quillo::index {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillo::testing::TempDir;

// What a walk of the tree finds, reached folder by folder so that no path is too long for it.
struct TreeWalk {
  std::set<std::string> files;           // every regular file, its raw path
  std::set<std::string> left_out_files;  // the topmost entries a pass must leave out
  std::set<std::string> left_out_folders;

  // The files a pass holds: valid UTF-8 paths short enough to be named.
  std::set<std::string> indexable() const {
    std::set<std::string> kept;
    for (const auto& f : files) {
      if (path_trouble(f) == PathTrouble::kNone) kept.insert(f);
    }
    return kept;
  }
};

void walk_at(int dir_fd, const std::string& path, bool above_ok, TreeWalk& out) {
  DIR* dir = fdopendir(dir_fd);
  ASSERT_NE(dir, nullptr);
  while (struct dirent* d = readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    const std::string child = path + "/" + d->d_name;
    struct stat st;
    ASSERT_EQ(fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW), 0);
    const bool ok = above_ok && path_trouble(child) == PathTrouble::kNone;
    if (above_ok && !ok) {
      (S_ISDIR(st.st_mode) ? out.left_out_folders : out.left_out_files).insert(child);
    }
    if (S_ISREG(st.st_mode)) out.files.insert(child);
    if (S_ISDIR(st.st_mode)) {
      const int fd = openat(dirfd(dir), d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      ASSERT_GE(fd, 0);
      walk_at(fd, child, ok, out);
    }
  }
  closedir(dir);
}

TreeWalk walk_tree(const std::string& top) {
  TreeWalk out;
  const int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) walk_at(fd, top, true, out);
  return out;
}

// Removes a tree that may be deeper than a path can name.
void remove_tree_at(int parent_fd, const char* name) {
  const int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) {
    DIR* dir = fdopendir(fd);
    std::vector<std::string> names;
    while (struct dirent* d = readdir(dir)) {
      if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
        names.emplace_back(d->d_name);
      }
    }
    for (const auto& n : names) {
      if (unlinkat(dirfd(dir), n.c_str(), 0) != 0) remove_tree_at(dirfd(dir), n.c_str());
    }
    closedir(dir);
  }
  unlinkat(parent_fd, name, AT_REMOVEDIR);
}

class PathNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path_ = dir_.file("quillo.sqlite");
    auto conn = open_index_connection(db_path_);
    ASSERT_TRUE(conn.ok()) << conn.error_text();
    conn_.emplace(std::move(*conn));
    ASSERT_TRUE(ensure_schema(*conn_).ok());
    shared_ = std::make_shared<IndexShared>(db_path_, EventEmitter());
    shared_->watch_settings.quiet = 200ms;
    shared_->watch_settings.retry = 500ms;
    root_ = dir_.file("Data");
    fs::create_directories(root_);
    ASSERT_TRUE(insert_scan_root(*conn_, root_, 100).ok());
  }

  void TearDown() override {
    if (shared_) {
      auto guard = shared_->watcher.lock();
      if (guard.ok()) (*guard)->reset();
    }
    for (int i = 0; i < 1200 && shared_->running.load(); ++i) std::this_thread::sleep_for(50ms);
    const int fd = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
    remove_tree_at(fd, "Data");  // may be deeper than the temporary folder's removal reaches
    close(fd);
  }

  std::set<std::string> paths() { return testing::indexed_paths(*conn_); }

  void insert_row(const std::string& path) { testing::insert_bare_row(*conn_, path, root_); }

  // Every row names a regular file that a read by that very path finds.
  void expect_every_row_reachable() {
    for (const auto& p : paths()) EXPECT_TRUE(platform::is_regular_file(p)) << p.substr(0, 120);
  }

  ::testing::AssertionResult settles_to(const std::set<std::string>& want) {
    return testing::index_settles_to(*conn_, want);
  }

  void deliver(const std::vector<std::string>& changed) {
    WatchTarget target;
    target.roots = {root_};
    target.shared = shared_;
    std::vector<platform::DebouncedEvent> events;
    for (const auto& p : changed) events.push_back({p, platform::DebouncedKind::kQuiet});
    handle_debounced_events(target, platform::DebounceDelivery(events));
  }

  // Folders of 200-byte names below the root until their path passes `length`; returns the
  // deepest one's path. Made folder by folder: no call names the whole path.
  std::string nest_folders(size_t length) {
    std::string path = root_;
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string level(200, 'd');
    while (path.size() <= length) {
      EXPECT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
      const int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = next;
      path += "/" + level;
    }
    close(fd);
    return path;
  }

  // A file at `path` below the root, its folders already there, reached folder by folder.
  void make_file_at(const std::string& path) {
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    std::string_view rest = std::string_view(path).substr(root_.size() + 1);
    for (size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
      const int next =
          openat(fd, std::string(rest.substr(0, slash)).c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = next;
      rest.remove_prefix(slash + 1);
    }
    ASSERT_GE(fd, 0);
    close(openat(fd, std::string(rest).c_str(), O_WRONLY | O_CREAT, 0644));
    close(fd);
  }

  // Files at the lengths around the limit and at every level of a chain that passes it.
  void make_long_tree() {
    const std::string deepest = nest_folders(PATH_MAX + 300);
    std::string folder = root_;
    for (const auto& part : fs::path(deepest.substr(root_.size() + 1))) {
      folder += "/" + part.string();
      make_file_at(folder + "/f.txt");
    }
    // Exactly one byte below the limit and exactly at it, in the folder where both fit.
    std::string near = root_;
    while (near.size() + 201 + 40 < PATH_MAX) near += "/" + std::string(200, 'd');
    for (const size_t length : {size_t{PATH_MAX} - 1, size_t{PATH_MAX}}) {
      make_file_at(near + "/" + std::string(length - near.size() - 1, 'n'));
    }
  }

  TempDir dir_;
  std::string db_path_;
  std::string root_;
  std::optional<Connection> conn_;
  std::shared_ptr<IndexShared> shared_;
};

// Two names that differ only in bytes that are not UTF-8 share one lossy text, and so does a
// name that holds U+FFFD itself.
const std::vector<std::string> kTwins = {"same\xFF.txt", "same\xFE.txt"};
const std::string kReal = "same\xEF\xBF\xBD.txt";

TEST_F(PathNamesTest, APassLeavesOutNamesThatAreNotUtf8AndSaysHowMany) {
  for (const auto& n : kTwins) dir_.write("Data/" + n, "x");
  dir_.write("Data/" + kReal, "real");
  dir_.write("Data/dir\xFF/inner.txt", "x");
  dir_.write("Data/ok/plain.txt", "x");
  // What an earlier version stored for the folder: its lossy text, which names nothing.
  insert_row(root_ + "/dir\xEF\xBF\xBD/inner.txt");

  ASSERT_TRUE(sync_all_roots(*shared_).ok());
  const TreeWalk walk = walk_tree(root_);
  EXPECT_EQ(paths(), walk.indexable());
  EXPECT_EQ(paths(), (std::set<std::string>{root_ + "/" + kReal, root_ + "/ok/plain.txt"}));
  expect_every_row_reachable();
  EXPECT_EQ(walk.left_out_files.size(), 2u);
  EXPECT_EQ(walk.left_out_folders.size(), 1u);
  EXPECT_EQ(snapshot_index_status(*shared_).errors,
            std::vector<std::string>{"Not indexed: 2 files and 1 folder (with all it holds) "
                                     "whose names are not valid UTF-8"});

  // One twin goes: the file whose name is that text keeps its row, through the next pass too.
  ASSERT_EQ(unlink((root_ + "/" + kTwins[0]).c_str()), 0);
  ASSERT_TRUE(sync_all_roots(*shared_).ok());
  EXPECT_EQ(paths(), walk_tree(root_).indexable());
  EXPECT_EQ(snapshot_index_status(*shared_).errors,
            std::vector<std::string>{"Not indexed: 1 file and 1 folder (with all it holds) "
                                     "whose names are not valid UTF-8"});
}

TEST_F(PathNamesTest, APassLeavesOutPathsTooLongToNameAndSaysHowMany) {
  make_long_tree();
  ASSERT_TRUE(sync_all_roots(*shared_).ok());
  const TreeWalk walk = walk_tree(root_);
  ASSERT_GT(walk.files.size(), walk.indexable().size());
  EXPECT_EQ(paths(), walk.indexable());
  expect_every_row_reachable();
  ASSERT_EQ(walk.left_out_folders.size(), 1u);  // the first folder past the limit
  const size_t files = walk.left_out_files.size();
  ASSERT_GE(files, 1u);  // the file at exactly the limit
  EXPECT_EQ(snapshot_index_status(*shared_).errors,
            std::vector<std::string>{"Not indexed: " + std::to_string(files) +
                                     (files == 1 ? " file" : " files") +
                                     " and 1 folder (with all it holds) whose paths are " +
                                     std::to_string(PATH_MAX) + " bytes or longer"});
  EXPECT_EQ(snapshot_index_status(*shared_).checked_files, walk.indexable().size());
}

// A twin that is deleted must not take the row of the file whose name is their common text,
// and a twin that is written must not be stored under it.
TEST_F(PathNamesTest, TheWatcherNeitherWritesNorDeletesUnderALossyText) {
  dir_.write("Data/" + kReal, "real");
  ASSERT_TRUE(sync_all_roots(*shared_).ok());
  ASSERT_EQ(paths(), std::set<std::string>{root_ + "/" + kReal});

  for (const auto& n : kTwins) dir_.write("Data/" + n, "a twin, longer than the real one");
  deliver({root_ + "/" + kTwins[0], root_ + "/" + kTwins[1]});
  ASSERT_EQ(paths(), std::set<std::string>{root_ + "/" + kReal});
  auto size = conn_->prepare("SELECT size_bytes FROM files");
  ASSERT_TRUE(*size->step());
  EXPECT_EQ(size->column_int64(0), 4);  // still the real file's row

  ASSERT_EQ(unlink((root_ + "/" + kTwins[0]).c_str()), 0);
  deliver({root_ + "/" + kTwins[0]});
  EXPECT_EQ(paths(), std::set<std::string>{root_ + "/" + kReal});

  // A folder event reads the folder as a pass walks it.
  dir_.write("Data/dir\xFF/inner.txt", "x");
  deliver({root_, root_ + "/dir\xFF"});
  EXPECT_EQ(paths(), walk_tree(root_).indexable());
}

// The real notifier over a tree of such names and paths settles to what a walk finds.
TEST_F(PathNamesTest, TheRealNotifierSettlesToTheWalkWithNamesAndPathsLeftOut) {
  dir_.write("Data/" + kReal, "real");
  ASSERT_TRUE(sync_all_roots(*shared_).ok());
  start_watching(shared_);
  for (const auto& n : kTwins) dir_.write("Data/" + n, "twin");
  dir_.write("Data/dir\xFF/inner.txt", "x");
  dir_.write("Data/sub/dir\xFE/inner.txt", "x");
  make_long_tree();
  dir_.write("Data/last.txt", "x");
  EXPECT_TRUE(settles_to(walk_tree(root_).indexable()));

  ASSERT_EQ(unlink((root_ + "/" + kTwins[0]).c_str()), 0);
  ASSERT_EQ(unlink((root_ + "/" + kTwins[1]).c_str()), 0);
  fs::remove(root_ + "/last.txt");
  dir_.write("Data/later.txt", "x");
  const std::set<std::string> want = walk_tree(root_).indexable();
  ASSERT_TRUE(want.count(root_ + "/" + kReal));
  EXPECT_TRUE(settles_to(want));
  std::this_thread::sleep_for(1s);  // a late batch would show here
  EXPECT_EQ(paths(), want);
  expect_every_row_reachable();
}

}  // namespace
}  // namespace quillo::index
