// The roads the platform layer takes when the system says no: each case puts one entry of the
// table of system calls in the state a file system, a kernel or a process out of descriptors
// would leave it in (no unnamed files, no no-replace rename, no room left, no descriptors, no
// watches), and checks that the other road still keeps the promise of the call. Replacements
// are plain functions, so what they read lives in the globals below, set before they are
// installed.
#include "lib/platform/system_calls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "index/temp_dir.h"
#include "lib/cleanup/file_moves.h"
#include "lib/platform/change_notifier.h"
#include "lib/platform/dir_walker.h"
#include "lib/platform/file_steps.h"
#include "lib/platform/random_bytes.h"
#include "support/watch_limit.h"

namespace quillo::platform {
namespace {

namespace fs = std::filesystem;
using quillo::testing::TempDir;

// ---- What the replacements read --------------------------------------------------------------

// A rename of this path reports another volume, so a move of it copies.
std::string g_other_volume_source;
// The errno an unnamed file (O_TMPFILE) is refused with.
int g_unnamed_error = 0;
// The errno a link through /proc/self/fd is refused with, and the errno of a link of a
// descriptor itself (AT_EMPTY_PATH; 0: it works, as it does with CAP_DAC_READ_SEARCH).
int g_proc_link_error = 0;
int g_empty_path_link_error = 0;
// The errno every no-replace rename is refused with; and a file renamed over the source the
// first time one is asked for, as another program might in that moment.
int g_rename_error = 0;
std::string g_swap_in_from;
std::string g_swap_in_to;
// The errno a link is refused with.
int g_link_error = 0;
// After this many bytes, writes fail with ENOSPC; and whether every flush does.
size_t g_room_left = 0;
bool g_flush_out_of_room = false;
// Folders named so, anywhere, cannot be opened: no descriptors are left (EMFILE).
std::string g_unopenable_name;
int g_named_temps = 0;

bool names_unopenable(const char* path) {
  const std::string_view p(path);
  const std::string_view name = g_unopenable_name;
  return p == name ||
         (p.size() > name.size() && p.ends_with(name) && p[p.size() - name.size() - 1] == '/');
}

int fail_with(int err) {
  errno = err;
  return -1;
}

int other_volume_rename(int from_dir, const char* from, int to_dir, const char* to,
                        unsigned flags) {
  if (from_dir == AT_FDCWD && g_other_volume_source == from) return fail_with(EXDEV);
  return sys.renameat2.real(from_dir, from, to_dir, to, flags);
}

int refusing_unnamed_open(int dir, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) return fail_with(g_unnamed_error);
  return sys.openat.real(dir, path, flags, mode);
}

int counting_mkostemp(char* pattern, int flags) {
  ++g_named_temps;
  return sys.mkostemp.real(pattern, flags);
}

int refusing_proc_link(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (std::string_view(from).starts_with("/proc/self/fd/")) return fail_with(g_proc_link_error);
  if (flags & AT_EMPTY_PATH) {
    if (g_empty_path_link_error != 0) return fail_with(g_empty_path_link_error);
    // What the privileged call does, made with the link any process may make.
    const std::string self = "/proc/self/fd/" + std::to_string(from_dir);
    return sys.linkat.real(AT_FDCWD, self.c_str(), to_dir, to, AT_SYMLINK_FOLLOW);
  }
  return sys.linkat.real(from_dir, from, to_dir, to, flags);
}

int rename_without_flag(int from_dir, const char* from, int to_dir, const char* to,
                        unsigned flags) {
  if (!g_swap_in_from.empty()) {
    EXPECT_EQ(std::rename(g_swap_in_from.c_str(), g_swap_in_to.c_str()), 0);
    g_swap_in_from.clear();
  }
  if (flags & RENAME_NOREPLACE) return fail_with(g_rename_error);
  return sys.renameat2.real(from_dir, from, to_dir, to, flags);
}

int refusing_link(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (g_link_error != 0) return fail_with(g_link_error);
  return sys.linkat.real(from_dir, from, to_dir, to, flags);
}

ssize_t filling_write(int fd, const void* data, size_t size) {
  if (size > g_room_left) return fail_with(ENOSPC);
  g_room_left -= size;
  return sys.write.real(fd, data, size);
}

int filling_fsync(int fd) {
  if (g_flush_out_of_room) return fail_with(ENOSPC);
  return sys.fsync.real(fd);
}

int descriptorless_openat(int dir, const char* path, int flags, mode_t mode) {
  if (names_unopenable(path)) return fail_with(EMFILE);
  return sys.openat.real(dir, path, flags, mode);
}

long descriptorless_openat2(int dir, const char* path, struct open_how* how, size_t size) {
  if (names_unopenable(path)) return fail_with(EMFILE);
  return sys.openat2.real(dir, path, how, size);
}

// ---- A file and what a move must keep of it -------------------------------------------------

constexpr size_t kFileSize = 200'000;  // several copy chunks
constexpr mode_t kMode = 0640;
constexpr time_t kModified = 1'600'000'000;

std::string contents() {
  std::string bytes(kFileSize, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

// Writes the source with its mode, time and an attribute of its owner; false when the
// attribute cannot be set here, which the checks then leave out.
bool make_source(const std::string& path) {
  std::ofstream(path, std::ios::binary) << contents();
  EXPECT_EQ(::chmod(path.c_str(), kMode), 0);
  const bool attribute = ::setxattr(path.c_str(), "user.quillo.note", "kept", 4, 0) == 0;
  const struct timespec times[2] = {{kModified, 0}, {kModified, 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  return attribute;
}

void expect_moved_whole(const std::string& source, const std::string& target, bool attribute) {
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(TempDir::read(target), contents());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, kMode);
  EXPECT_EQ(st.st_mtim.tv_sec, kModified);
  EXPECT_EQ(st.st_nlink, 1u);
  if (attribute) {
    char value[16] = {};
    EXPECT_EQ(::getxattr(target.c_str(), "user.quillo.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  // Once: no temporary name is left beside it.
  EXPECT_EQ(TempDir::names_in(fs::path(target).parent_path()),
            std::vector<std::string>{fs::path(target).filename().string()});
}

void expect_left_alone(const std::string& source, const std::string& target_folder) {
  EXPECT_EQ(TempDir::read(source), contents());
  EXPECT_TRUE(TempDir::names_in(target_folder).empty());
}

// A move of `source` to `target` that finds another volume there, as the clean-up moves files.
Status move_across(const std::string& source, const std::string& target) {
  g_other_volume_source = source;
  OverrideCall volume(sys.renameat2, &other_volume_rename);
  return cleanup::move_file(cleanup::system_file_ops(), source, target);
}

// A file to carry across: "from/data.bin" in a scratch folder, for the empty folder "to".
struct Crossing {
  TempDir dir;
  std::string source = dir.write("from/data.bin");
  bool attribute = make_source(source);
  std::string to = dir.file("to");
  std::string target = dir.file("to/data.bin");
  Crossing() { fs::create_directories(to); }

  Status move() const { return move_across(source, target); }
  // Moved whole, or failed with the source left alone.
  void expect(const Status& moved, bool moves) const {
    if (moves) {
      ASSERT_TRUE(moved.ok()) << moved.error_text();
      expect_moved_whole(source, target, attribute);
    } else {
      EXPECT_FALSE(moved.ok());
      expect_left_alone(source, to);
    }
  }
};

// ---- The cases ---------------------------------------------------------------------------------

TEST(SystemCalls, AMoveToAVolumeWithoutUnnamedFilesCopiesUnderAHiddenNameAndKeepsTheFile) {
  struct Case {
    const char* name;
    int error;
    bool moves;
  };
  const Case cases[] = {
      {"a file system without unnamed files", EOPNOTSUPP, true},
      {"an older kernel", EISDIR, true},
      {"a kernel that does not know the flag", EINVAL, true},
      {"a full volume, which no other road mends", ENOSPC, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Crossing file;
    g_unnamed_error = c.error;
    g_named_temps = 0;
    OverrideCall unnamed(sys.openat, &refusing_unnamed_open);
    OverrideCall named(sys.mkostemp, &counting_mkostemp);
    const Status moved = file.move();
    file.expect(moved, c.moves);
    if (c.moves) {
      EXPECT_EQ(g_named_temps, 1);  // the hidden name was the road taken
    } else {
      EXPECT_EQ(moved.error_text(), "No space left on device (os error 28)");
    }
  }
}

TEST(SystemCalls, AnUnnamedCopyIsNamedThroughItsDescriptorWhenProcCannotNameIt) {
  struct Case {
    const char* name;
    int proc_error;
    int empty_path_error;
    bool moves;
  };
  const Case cases[] = {
      {"no /proc, a process with the right", ENOENT, 0, true},
      {"no /proc, a process without the right", ENOENT, ENOENT, false},
      {"/proc refusing the link", EPERM, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Crossing file;
    g_proc_link_error = c.proc_error;
    g_empty_path_link_error = c.empty_path_error;
    OverrideCall link(sys.linkat, &refusing_proc_link);
    file.expect(file.move(), c.moves);
  }
}

TEST(SystemCalls, ARenameWithoutTheNoReplaceFlagLinksAndUnlinksAndStillReplacesNothing) {
  struct Case {
    const char* name;
    int rename_error;
    int link_error;
    bool target_taken;
    const char* error;  // empty: renamed
  };
  const Case cases[] = {
      {"a file system without the flag", EINVAL, 0, false, ""},
      {"a kernel without the call", ENOSYS, 0, false, ""},
      {"a taken target, without the flag", EINVAL, 0, true, "File exists (os error 17)"},
      {"a taken target, without the call", ENOSYS, 0, true, "File exists (os error 17)"},
      {"neither the flag nor links", EINVAL, EPERM, false, "Operation not permitted (os error 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string source = dir.write("a/data.txt", "moved");
    const std::string target = dir.file("b/data.txt");
    fs::create_directories(dir.file("b"));
    if (c.target_taken) dir.write("b/data.txt", "there before");
    const Result<FileId> id = regular_file_id(source, Links::kNone);
    ASSERT_TRUE(id.ok());
    g_rename_error = c.rename_error;
    g_link_error = c.link_error;
    OverrideCall rename(sys.renameat2, &rename_without_flag);
    OverrideCall link(sys.linkat, &refusing_link);
    const Result<Renamed> renamed = rename_no_replace(source, target, &*id);
    if (*c.error == '\0') {
      ASSERT_TRUE(renamed.ok()) << renamed.error_text();
      EXPECT_EQ(*renamed, Renamed::kDone);
      EXPECT_FALSE(fs::exists(source));
      EXPECT_EQ(TempDir::read(target), "moved");
      const Result<FileId> moved = regular_file_id(target, Links::kNone);
      ASSERT_TRUE(moved.ok());
      EXPECT_EQ(*moved, *id);  // the same file, with one name
      EXPECT_EQ(fs::hard_link_count(target), 1u);
    } else {
      EXPECT_EQ(renamed.error_text(), c.error);
      EXPECT_EQ(TempDir::read(source), "moved");
      EXPECT_EQ(TempDir::read(target), c.target_taken ? "there before" : "");
      EXPECT_EQ(fs::exists(target), c.target_taken);
    }
  }
}

TEST(SystemCalls, AFileSwappedInDuringARenameWithoutTheFlagGoesBackWhereItWas) {
  TempDir dir;
  const std::string source = dir.write("a/data.txt", "moved");
  const std::string other = dir.write("a/other.txt", "another file");
  const std::string target = dir.file("b/data.txt");
  fs::create_directories(dir.file("b"));
  const Result<FileId> id = regular_file_id(source, Links::kNone);
  ASSERT_TRUE(id.ok());
  g_rename_error = EINVAL;
  g_link_error = 0;
  g_swap_in_from = other;
  g_swap_in_to = source;
  OverrideCall rename(sys.renameat2, &rename_without_flag);
  const Result<Renamed> renamed = rename_no_replace(source, target, &*id);
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().kind, ErrorKind::kChanged);
  EXPECT_EQ(TempDir::read(source), "another file");
  EXPECT_FALSE(fs::exists(target));
}

TEST(SystemCalls, RunningOutOfRoomInACopyLeavesTheSourceAndNoPartialTarget) {
  struct Case {
    const char* name;
    int unnamed_error;  // 0: unnamed files work
    bool flush_fails;   // the room runs out at the flush rather than at a write
    bool exclusive;     // the legacy data's copy rather than a move
  };
  const Case cases[] = {
      {"a move through an unnamed file", 0, false, false},
      {"a move through a hidden name", EOPNOTSUPP, false, false},
      {"a move whose flush finds no room", 0, true, false},
      {"a move through a hidden name whose flush finds no room", EOPNOTSUPP, true, false},
      {"a copy that never replaces", 0, false, true},
      {"a copy that never replaces, its flush finding no room", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Crossing file;
    g_unnamed_error = c.unnamed_error;
    g_room_left = c.flush_fails ? kFileSize * 2 : kFileSize / 2;
    g_flush_out_of_room = c.flush_fails;
    OverrideCall write(sys.write, &filling_write);
    OverrideCall flush(sys.fsync, &filling_fsync);
    Status copied;
    if (c.exclusive) {
      copied = copy_file_exclusive(file.source, file.to, ".part-", file.target);
    } else if (c.unnamed_error != 0) {
      OverrideCall unnamed(sys.openat, &refusing_unnamed_open);
      copied = file.move();
    } else {
      copied = file.move();
    }
    EXPECT_EQ(copied.error_text(), "No space left on device (os error 28)");
    file.expect(copied, false);
  }
}

// What a walk yields, as "path" for entries and "! path: text" for errors.
std::vector<std::string> walked(const std::string& root, bool parallel) {
  std::vector<std::string> items;
  const WalkEntryVisitor on_entry = [&](const WalkEntry& e) {
    items.emplace_back(e.path);
    return true;
  };
  const WalkErrorVisitor on_error = [&](const WalkError& e) {
    items.push_back("! " + e.path + ": " + e.text);
    return true;
  };
  if (parallel) {
    walk_directory_parallel(root, {}, on_entry, on_error, 4);
  } else {
    walk_directory(root, {}, on_entry, on_error);
  }
  std::sort(items.begin(), items.end());
  return items;
}

TEST(SystemCalls, AWalkOutOfDescriptorsSaysWhichFolderItCouldNotReadAndGoesOn) {
  TempDir dir;
  const std::string root = dir.file("root");
  dir.write("root/a/1.txt", "1");
  dir.write("root/b/2.txt", "2");
  dir.write("root/b/c/3.txt", "3");
  dir.write("root/d/4.txt", "4");
  const std::vector<std::string> expected = {
      "! " + root + "/b: cannot read folder " + root + "/b: Too many open files (os error 24)",
      root,
      root + "/a",
      root + "/a/1.txt",
      root + "/b",
      root + "/d",
      root + "/d/4.txt",
  };
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "spread over threads" : "on one thread");
    g_unopenable_name = "b";
    OverrideCall open(sys.openat, &descriptorless_openat);
    OverrideCall open2(sys.openat2, &descriptorless_openat2);
    EXPECT_EQ(walked(root, parallel), expected);
  }
}

TEST(SystemCalls, AFolderThatCouldNotBeListedForWantOfDescriptorsIsAGapUntilItCanBe) {
  TempDir dir;
  const std::string root = dir.file("root");
  fs::create_directories(dir.file("root/a"));
  fs::create_directories(dir.file("root/b/c"));
  auto made = ChangeNotifier::create({});
  ASSERT_TRUE(made.ok()) << made.error_text();
  ChangeNotifier& notifier = **made;
  {
    g_unopenable_name = "b";
    OverrideCall open(sys.openat, &descriptorless_openat);
    (void)notifier.watch_recursive(root);
  }
  EXPECT_TRUE(notifier.is_watched(root + "/a"));
  EXPECT_FALSE(notifier.is_watched(root + "/b/c"));
  EXPECT_EQ(notifier.gaps().unwatched_folders, 1u);  // what lies below it went unseen
  const std::vector<std::string> again = notifier.retry_gaps();
  EXPECT_NE(std::find(again.begin(), again.end(), root), again.end());
  EXPECT_TRUE(notifier.is_watched(root + "/b/c"));
  EXPECT_EQ(notifier.gaps(), WatchGaps{});
}

TEST(SystemCalls, AWatchRefusedForTheWatchLimitIsAGapThatSaysSoUntilItIsPlaced) {
  struct Case {
    const char* name;
    size_t limit;
    bool root_missing;
    size_t unwatched;
  };
  const Case cases[] = {
      {"no watch left for the root", 0, true, 0},
      {"one watch left below the root, for three folders", 2, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir.file("root");
    fs::create_directories(dir.file("root/a"));
    fs::create_directories(dir.file("root/b/c"));
    auto made = ChangeNotifier::create({});
    ASSERT_TRUE(made.ok()) << made.error_text();
    ChangeNotifier& notifier = **made;
    Status watched;
    {
      const quillo::testing::ScopedWatchLimit limit(c.limit);
      watched = notifier.watch_recursive(root);
    }
    ASSERT_FALSE(watched.ok());
    EXPECT_NE(watched.error_text().find("raise fs.inotify.max_user_watches"), std::string::npos)
        << watched.error_text();
    const WatchGaps gaps = notifier.gaps();
    EXPECT_EQ(gaps.missing_roots,
              c.root_missing ? std::vector<std::string>{root} : std::vector<std::string>{});
    EXPECT_EQ(gaps.unwatched_folders, c.unwatched);
    EXPECT_EQ(gaps.limit_reached, c.unwatched > 0);
    // Watches free again: the next look places them.
    (void)notifier.retry_gaps();
    EXPECT_TRUE(notifier.is_watched(root + "/b/c"));
    EXPECT_EQ(notifier.gaps(), WatchGaps{});
  }
}

int refusing_inotify_init(int) { return fail_with(EMFILE); }

TEST(SystemCalls, ANotifierThatCannotBeHadSaysWhy) {
  OverrideCall init(sys.inotify_init1, &refusing_inotify_init);
  auto made = ChangeNotifier::create({});
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error_text(),
            "cannot start the change notifier: Too many open files (os error 24)");
}

int g_random_calls = 0;

// Interrupted once, then a byte at a time: the kernel may answer short.
ssize_t grudging_getrandom(void* data, size_t, unsigned) {
  if (g_random_calls++ == 0) return fail_with(EINTR);
  *static_cast<unsigned char*>(data) = static_cast<unsigned char>(0xa0 + g_random_calls);
  return 1;
}

ssize_t missing_getrandom(void*, size_t, unsigned) { return fail_with(ENOSYS); }

TEST(SystemCalls, RandomBytesAreAskedForUntilTheyAreAllThereOrTheSourceFails) {
  unsigned char bytes[4] = {};
  {
    g_random_calls = 0;
    OverrideCall random(sys.getrandom, &grudging_getrandom);
    ASSERT_TRUE(fill_random(bytes, sizeof bytes).ok());
  }
  EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{0xa2, 0xa3, 0xa4, 0xa5}));
  OverrideCall random(sys.getrandom, &missing_getrandom);
  EXPECT_EQ(fill_random(bytes, sizeof bytes).error_text(),
            "Function not implemented (os error 38)");
}

}  // namespace
}  // namespace quillo::platform
