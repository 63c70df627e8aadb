/*
 * Runs the same expectations against the one-thread and the parallel directory walk, then checks
 * the listing of a single folder. Each test builds a throwaway tree on disk, walks it and compares
 * what the visitors received. The fixture's walk gathers entries, arrival order and errors into
 * one record, while walk_raw takes the test's own visitors where the return value or an early stop
 * matters. Tests about permission bits change the modes first, then drop the thread's file rights,
 * which are restored before the tree is deleted.
 */
#include "lib/platform/dir_walker.h"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;

class TempTree {
 public:
  TempTree() {
    std::string templ = (fs::temp_directory_path() / "quillo-walk-XXXXXX").string();
    root_ = mkdtemp(templ.data());
    // mkdtemp creates the folder with mode 0700, which would shut out user id 65534.
    chmod(root_.c_str(), 0755);  // readable by the unprivileged walks below
  }
  ~TempTree() {
    std::error_code ec;
    // A folder is yielded before the iterator descends into it, so adding the owner's bits here
    // lets the next step open a folder that a test set to mode 0, and lets remove_all empty it.
    for (auto& p : fs::recursive_directory_iterator(root_, ec)) {
      fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  // Creates missing parent folders first, so "sub/deeper/c" also brings "sub" and "sub/deeper"
  // into the tree, and a walk reports those too.
  void file(const std::string& rel, size_t size = 0) const {
    fs::create_directories(fs::path(path(rel)).parent_path());
    std::ofstream(path(rel)) << std::string(size, 'x');
  }
  void dir(const std::string& rel) const { fs::create_directories(path(rel)); }

 private:
  std::string root_;
};

// Drops the file-system privileges of the calling thread so that permission bits count even
// when the tests run as root.
class WithoutFileAccessRights {
 public:
  WithoutFileAccessRights() : was_root_(geteuid() == 0) {
    // Moving the file-system user id away from 0 also turns off the capabilities that bypass
    // permission bits. The effective user id stays 0, which is what lets the destructor switch
    // back. Threads started meanwhile inherit the reduced rights.
    if (was_root_) setfsuid(65534);
  }
  ~WithoutFileAccessRights() {
    if (was_root_) setfsuid(0);
  }

 private:
  bool was_root_;
};

struct Seen {
  std::map<std::string, WalkEntry> entries;  // path -> entry (views reset)
  std::map<std::string, int> depth;
  // Arrival sequence. A path reported twice shows up twice here but only once in entries.
  std::vector<std::string> order;
  std::vector<WalkError> errors;
};

using WalkFunction = std::function<bool(std::string_view, const WalkFilter&,
                                        const WalkEntryVisitor&, const WalkErrorVisitor&)>;

struct Walker {
  // Becomes the last part of the test name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  WalkFunction walk;
};

// Every test runs against both walks: the one-thread walk and the walk spread over threads.
class DirWalker : public ::testing::TestWithParam<Walker> {
 protected:
  Seen walk(const std::string& root, const WalkFilter& filter = {});
  // Passes on the walk's own result, which is false when a visitor stopped it and true when it ran
  // to its end.
  bool walk_raw(std::string_view root, const WalkFilter& filter, const WalkEntryVisitor& on_entry,
                const WalkErrorVisitor& on_error) {
    return GetParam().walk(root, filter, on_entry, on_error);
  }
};

// Both visitors return true, so neither an entry nor an error ends the walk early. They write to
// seen without a lock, which holds only while a walk never runs two visitor calls at once,
// whatever its number of threads.
Seen DirWalker::walk(const std::string& root, const WalkFilter& filter) {
  Seen seen;
  walk_raw(
      root, filter,
      [&](const WalkEntry& e) {
        std::string p(e.path);
        WalkEntry copy = e;
        // The stored copy must not keep views into text that may be gone after the callback; the
        // owned string p serves as the key instead.
        copy.path = {};
        // Below the root the path must end in the entry's name: for ".../sub/b.bin" the last 5
        // characters are "b.bin". The root is exempt because it is given by the caller as a whole
        // path.
        if (e.depth > 0) {
          EXPECT_EQ(p.substr(p.size() - e.name.size()), std::string(e.name));
        }
        copy.name = {};
        seen.entries[p] = copy;
        seen.order.push_back(p);
        return true;
      },
      [&](const WalkError& err) {
        seen.errors.push_back(err);
        return true;
      });
  return seen;
}

TEST_P(DirWalker, YieldsRootThenEveryEntryWithKindAndMetadata) {
  TempTree t;
  t.file("a.txt", 3);
  t.file("sub/b.bin", 1000);
  t.file("sub/deeper/c", 0);
  t.dir("empty");
  ASSERT_EQ(symlink("a.txt", t.path("link").c_str()), 0);

  Seen seen = walk(t.root());
  ASSERT_FALSE(seen.order.empty());
  EXPECT_EQ(seen.order.front(), t.root());
  EXPECT_TRUE(seen.errors.empty());

  struct Case {
    std::string rel;
    EntryKind kind;
    int depth;
    int64_t size;  // -1: not checked
  };
  // Folder sizes depend on the file system, so those rows carry -1 and skip the size check.
  const std::vector<Case> cases = {
      {"a.txt", EntryKind::kFile, 1, 3},        {"sub", EntryKind::kDirectory, 1, -1},
      {"sub/b.bin", EntryKind::kFile, 2, 1000}, {"sub/deeper", EntryKind::kDirectory, 2, -1},
      {"sub/deeper/c", EntryKind::kFile, 3, 0}, {"empty", EntryKind::kDirectory, 1, -1},
      {"link", EntryKind::kSymlink, 1, 5},  // lstat: the link's own size, the target's name
  };
  // The extra one is the root, so seven cases mean eight entries; an unexpected ninth would fail
  // here.
  EXPECT_EQ(seen.entries.size(), cases.size() + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto it = seen.entries.find(t.path(c.rel));
    ASSERT_NE(it, seen.entries.end());
    EXPECT_EQ(it->second.kind, c.kind);
    EXPECT_EQ(it->second.depth, c.depth);
    ASSERT_TRUE(it->second.metadata.has_value());
    if (c.size >= 0) {
      EXPECT_EQ(it->second.metadata->size_bytes, c.size);
    }
    struct stat st;
    ASSERT_EQ(lstat(t.path(c.rel).c_str(), &st), 0);
    EXPECT_EQ(it->second.metadata->modified_sec, st.st_mtim.tv_sec);
    // What the index stores of the entry is what a read of it by path gives, birth time
    // included, so the pass needs no second read.
    auto read = read_file_meta(t.path(c.rel), LinkMode::kNoFollow);
    ASSERT_TRUE(read.ok());
    const FileMeta walked = file_meta_of(*it->second.metadata);
    EXPECT_EQ(walked.kind, read->kind);
    EXPECT_EQ(walked.size_bytes, read->size_bytes);
    EXPECT_EQ(walked.modified_at, read->modified_at);
    EXPECT_EQ(walked.created_at, read->created_at);
  }
  // Pre-order: a folder comes before what it holds.
  auto pos = [&](const std::string& rel) {
    // An absent path would give order.size() and could satisfy a comparison by accident, but the
    // loop above has already asserted that each of these was seen.
    return std::find(seen.order.begin(), seen.order.end(), t.path(rel)) - seen.order.begin();
  };
  EXPECT_LT(pos("sub"), pos("sub/b.bin"));
  EXPECT_LT(pos("sub/deeper"), pos("sub/deeper/c"));
}

TEST_P(DirWalker, FollowsALinkedRootButNoLinkBelowIt) {
  TempTree t;
  t.file("real/inside.txt");
  t.file("other/secret.txt");
  ASSERT_EQ(symlink(t.path("real").c_str(), t.path("root-link").c_str()), 0);
  ASSERT_EQ(symlink(t.path("other").c_str(), t.path("real/to-other").c_str()), 0);

  // Entries are expected under the link's own path, not under the resolved "real". The root must
  // show up as a folder although it is a link, while to-other stays a link and is not entered.
  const std::string root = t.path("root-link");
  Seen seen = walk(root);
  EXPECT_TRUE(seen.entries.count(root + "/inside.txt"));
  ASSERT_TRUE(seen.entries.count(root + "/to-other"));
  EXPECT_EQ(seen.entries[root + "/to-other"].kind, EntryKind::kSymlink);
  EXPECT_FALSE(seen.entries.count(root + "/to-other/secret.txt"));
  EXPECT_EQ(seen.entries[root].kind, EntryKind::kDirectory);
}

TEST_P(DirWalker, FilterPrunesBeforeTheFolderIsOpened) {
  TempTree t;
  t.file("keep/a.txt");
  t.file("skip/b.txt");
  t.file("keep/skip/c.txt");
  t.file("skip.txt");
  // An unreadable pruned folder must not produce an error: it is never opened.
  ASSERT_EQ(chmod(t.path("skip").c_str(), 0), 0);

  // Returning true keeps an entry. find gives 0 only when the name starts with "skip", so
  // "skip.txt" is dropped and "keep" (npos) stays. The root is let through by its depth, whatever
  // its name.
  const auto filter = [](const WalkEntry& e) { return e.depth == 0 || e.name.find("skip") != 0; };
  // Comes after the chmod, which needs the owner's rights, and after t, so that it is destroyed
  // first and the clean-up runs with full rights again.
  WithoutFileAccessRights unprivileged;
  Seen seen = walk(t.root(), filter);
  EXPECT_TRUE(seen.errors.empty());
  EXPECT_TRUE(seen.entries.count(t.path("keep/a.txt")));
  for (const char* rel : {"skip", "skip/b.txt", "keep/skip", "keep/skip/c.txt", "skip.txt"}) {
    EXPECT_FALSE(seen.entries.count(t.path(rel))) << rel;
  }
}

TEST_P(DirWalker, FolderThatCannotBeListedGivesOneErrorAndTheWalkGoesOn) {
  TempTree t;
  t.file("locked/hidden.txt");
  t.file("open/visible.txt");
  ASSERT_EQ(chmod(t.path("locked").c_str(), 0), 0);

  WithoutFileAccessRights unprivileged;
  Seen seen = walk(t.root());
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_EQ(seen.errors[0].path, t.path("locked"));
  // 13 is EACCES. Listing needs read permission on the folder itself, whereas reading its metadata
  // needs only search permission on the parent, hence one error and still an entry for "locked".
  EXPECT_NE(seen.errors[0].text.find("(os error 13)"), std::string::npos) << seen.errors[0].text;
  EXPECT_NE(seen.errors[0].text.find(t.path("locked")), std::string::npos);
  EXPECT_TRUE(seen.entries.count(t.path("locked")));  // the folder itself is still an entry
  EXPECT_FALSE(seen.entries.count(t.path("locked/hidden.txt")));
  EXPECT_TRUE(seen.entries.count(t.path("open/visible.txt")));
}

TEST_P(DirWalker, MissingRootGivesOneErrorAndNoEntry) {
  TempTree t;
  Seen seen = walk(t.path("nope"));
  EXPECT_TRUE(seen.entries.empty());
  ASSERT_EQ(seen.errors.size(), 1u);
  // 2 is ENOENT. The closing bracket keeps the search from also matching "(os error 20)".
  EXPECT_NE(seen.errors[0].text.find("(os error 2)"), std::string::npos);
}

TEST_P(DirWalker, VisitorCanStopTheWalk) {
  TempTree t;
  for (int i = 0; i < 10; ++i) t.file("d/f" + std::to_string(i));
  int count = 0;
  // The first three calls return true and the fourth returns false, so the count must stay at
  // exactly 4: no visit may follow the refusal, not even from another thread.
  const bool ended = walk_raw(
      t.root(), {}, [&](const WalkEntry&) { return ++count < 4; },
      [](const WalkError&) { return true; });
  EXPECT_FALSE(ended);
  EXPECT_EQ(count, 4);

  count = 0;
  EXPECT_TRUE(walk_raw(
      t.root(), {}, [&](const WalkEntry&) { return ++count > 0; },
      [](const WalkError&) { return true; }));
  // The root, "d" and ten files make 12.
  EXPECT_EQ(count, 12);
}

TEST_P(DirWalker, JoinsNamesToTheRootTextAsGiven) {
  TempTree t;
  t.file("x/y.txt");
  Seen seen = walk(t.root() + "/");  // a trailing separator is not doubled
  EXPECT_TRUE(seen.entries.count(t.root() + "/x/y.txt"));
  // The "." must survive in the reported paths; a walk that tidied the root to "/x" would fail
  // here.
  Seen dotted = walk(t.root() + "/./x");
  EXPECT_TRUE(dotted.entries.count(t.root() + "/./x/y.txt"));
}

TEST_P(DirWalker, WideTreeYieldsEveryEntryOnceAndEachFolderBeforeItsContents) {
  TempTree t;
  std::set<std::string> expected = {t.root()};
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < 6; ++b) {
      const std::string dir = "a" + std::to_string(a) + "/b" + std::to_string(b);
      for (int f = 0; f < 15; ++f) {
        t.file(dir + "/f" + std::to_string(f));
        expected.insert(t.path(dir + "/f" + std::to_string(f)));
      }
      expected.insert(t.path(dir));
    }
    expected.insert(t.path("a" + std::to_string(a)));
  }
  std::vector<std::string> order;
  walk_raw(
      t.root(), {},
      [&](const WalkEntry& e) {
        order.emplace_back(e.path);
        return true;
      },
      [](const WalkError&) { return true; });
  // 12 * 6 * 15 = 1080 files, 72 inner folders, 12 outer ones and the root make 1165. The size
  // check catches a repeated entry, which the set comparison below would hide.
  EXPECT_EQ(order.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), expected);
  std::set<std::string> met;
  // Siblings may arrive in any order, but the parent, cut off at the last slash, must have been
  // met already: ".../a0/b0" before ".../a0/b0/f0". The root has no parent within the walk.
  for (const auto& p : order) {
    if (p != t.root()) {
      EXPECT_TRUE(met.count(p.substr(0, p.rfind('/')))) << p << " came before its folder";
    }
    met.insert(p);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Walks, DirWalker,
    ::testing::Values(Walker{"OneThread", walk_directory},
                      Walker{"ThreeThreads",
                             [](std::string_view root, const WalkFilter& f,
                                const WalkEntryVisitor& e, const WalkErrorVisitor& err) {
                               // Binds the extra last argument to 3, because WalkFunction takes
                               // just the four parameters both walks share.
                               return walk_directory_parallel(root, f, e, err, 3);
                             }}),
    [](const ::testing::TestParamInfo<Walker>& info) { return std::string(info.param.name); });

TEST(ListFolder, NamesOneFolderOrGivesTheSystemText) {
  TempTree tree;
  tree.file("a.txt");
  tree.file("sub/below.txt");
  ASSERT_EQ(symlink(tree.path("sub").c_str(), tree.path("link").c_str()), 0);
  auto names = list_folder(tree.root());
  ASSERT_TRUE(names.ok()) << names.error_text();
  // The system returns names in no set order, so they are sorted before the comparison.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a.txt", "link", "sub"}));
  auto through_link = list_folder(tree.path("link"));
  ASSERT_TRUE(through_link.ok()) << through_link.error_text();
  EXPECT_EQ(*through_link, std::vector<std::string>{"below.txt"});

  struct Case {
    std::string folder;
    std::string error;
  };
  // The length 5 keeps the leading NUL in the last path. Passed on as a C string it would end at
  // the root and list that folder successfully, so the expected error shows that it is refused
  // instead.
  const Case cases[] = {
      {tree.path("missing"), "No such file or directory (os error 2)"},
      {tree.path("a.txt"), "Not a directory (os error 20)"},
      {tree.root() + std::string("\0/sub", 5), "Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto listed = list_folder(c.folder);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error_text(), c.error);
  }
}

}  // namespace
}  // namespace quillo::platform
