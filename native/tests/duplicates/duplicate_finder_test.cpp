#include "duplicates/duplicate_finder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "duplicates/size_classes.h"

namespace quillo::duplicates {

using platform::ContentFile;
using platform::ContentSource;
using platform::system_content_source;

// Readable failure messages for group comparisons.
void PrintTo(const DuplicateGroup& g, std::ostream* os) {
  *os << g.id << " size " << g.size_bytes << " wasted " << g.wasted_bytes << " files";
  for (const auto& f : g.files) *os << " " << f.id << ":" << f.path;
}

namespace {

namespace fs = std::filesystem;
using index::FileRecord;

class TempTree {
 public:
  TempTree() {
    static int counter = 0;
    root_ = fs::temp_directory_path() /
            ("quillo-dups-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(root_);
  }
  ~TempTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    fs::path p = root_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  std::string path(const std::string& name) const { return (root_ / name).string(); }

 private:
  fs::path root_;
};

std::vector<uint8_t> random_bytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::vector<uint8_t> with_byte_changed(std::vector<uint8_t> v, size_t at) {
  v.at(at) ^= 0x5a;
  return v;
}

FileRecord record(int64_t id, const std::string& path, int64_t size,
                  std::optional<int64_t> modified = 1000) {
  FileRecord r;
  r.id = id;
  r.path = path;
  r.name = fs::path(path).filename().string();
  r.extension = "bin";
  r.size_bytes = size;
  r.created_at = 10;
  r.modified_at = modified;
  r.indexed_at = 2000;
  r.source_root = "/root";
  return r;
}

std::vector<std::set<int64_t>> id_sets(const std::vector<DuplicateGroup>& groups) {
  std::vector<std::set<int64_t>> out;
  for (const auto& g : groups) {
    std::set<int64_t> ids;
    for (const auto& f : g.files) ids.insert(f.id);
    out.push_back(ids);
  }
  return out;
}

// Each case: files of one size, some equal to a base content and some changed at one offset.
// Only the unchanged ones form a group; the offsets sit in the head block, between head and
// tail, and in the tail block, on both sides of the tail threshold.
TEST(DuplicateFinder, GroupsExactlyTheIdenticalFiles) {
  struct Case {
    size_t size;
    std::vector<std::optional<size_t>> changes;  // nullopt: identical to the base
    std::set<size_t> grouped;                    // indexes of the files in the one group
  };
  const Case cases[] = {
      {32768, {std::nullopt, std::nullopt}, {0, 1}},
      {40000, {std::nullopt, 39999}, {}},
      {65536, {std::nullopt, std::nullopt, 0}, {0, 1}},
      {65537, {std::nullopt, 65536, std::nullopt}, {0, 2}},
      // Differs only after the head block: same partial digest, told apart by the whole file.
      {131072, {std::nullopt, 70000}, {}},
      {131072, {std::nullopt, std::nullopt}, {0, 1}},
      // Differs only in the tail block: told apart by the first pass.
      {131073, {std::nullopt, 131072}, {}},
      {131073, {std::nullopt, 65536, std::nullopt}, {0, 2}},
      // Differs only in the middle, outside both blocks.
      {400000, {std::nullopt, 200000, std::nullopt}, {0, 2}},
      {3 * 1048576 + 5, {1048576 + 3, std::nullopt, std::nullopt, std::nullopt}, {1, 2, 3}},
  };
  int seed = 1;
  for (const auto& c : cases) {
    TempTree tree;
    auto base = random_bytes(c.size, seed++);
    std::vector<SizeClass> classes(1);
    classes[0].size_bytes = static_cast<int64_t>(c.size);
    for (size_t i = 0; i < c.changes.size(); ++i) {
      auto bytes = c.changes[i] ? with_byte_changed(base, *c.changes[i]) : base;
      auto path = tree.write("f" + std::to_string(i), bytes);
      classes[0].files.push_back(
          record(static_cast<int64_t>(i), path, static_cast<int64_t>(c.size)));
    }
    auto groups = group_size_classes(classes, 100, system_content_source());
    std::vector<std::set<int64_t>> expected;
    if (!c.grouped.empty()) expected.push_back({c.grouped.begin(), c.grouped.end()});
    EXPECT_EQ(id_sets(groups), expected) << "size " << c.size;
    for (const auto& g : groups) {
      EXPECT_EQ(g.size_bytes, static_cast<int64_t>(c.size));
      EXPECT_EQ(g.wasted_bytes, static_cast<int64_t>(c.size * (g.files.size() - 1)));
    }
  }
}

TEST(DuplicateFinder, OrdersCopiesNewestFirstAndNamesTheGroupAfterTheFirst) {
  TempTree tree;
  auto bytes = random_bytes(50000, 7);
  std::vector<SizeClass> classes(1);
  classes[0].size_bytes = 50000;
  classes[0].files = {
      record(11, tree.write("b-old", bytes), 50000, 100),
      record(12, tree.write("c-none", bytes), 50000, std::nullopt),
      record(13, tree.write("z-new", bytes), 50000, 300),
      record(14, tree.write("a-new", bytes), 50000, 300),
      record(15, tree.write("a-none", bytes), 50000, std::nullopt),
  };
  auto groups = group_size_classes(classes, 10, system_content_source());
  ASSERT_EQ(groups.size(), 1u);
  std::vector<int64_t> order;
  for (const auto& f : groups[0].files) order.push_back(f.id);
  EXPECT_EQ(order, (std::vector<int64_t>{14, 13, 11, 15, 12}));
  EXPECT_EQ(groups[0].id, "dup-50000-14");
  EXPECT_EQ(groups[0].wasted_bytes, 4 * 50000);
  EXPECT_EQ(groups[0].files[0], classes[0].files[3]);  // every field as the index gave it
}

TEST(DuplicateFinderOrder, FileOrderComparesTimesThenPathBytes) {
  struct Case {
    std::optional<int64_t> a_time;
    std::string a_path;
    std::optional<int64_t> b_time;
    std::string b_path;
    bool a_first;
  };
  const Case cases[] = {
      {5, "/z", std::nullopt, "/a", true},
      {std::nullopt, "/a", 5, "/z", false},
      {9, "/z", 5, "/a", true},
      {5, "/a", 9, "/z", false},
      {5, "/a", 5, "/b", true},
      {5, "/ab", 5, "/a", false},  // a prefix sorts first
      {std::nullopt, "/b", std::nullopt, "/a", false},
      {5, "/\xc3\xa9", 5, "/z", false},  // UTF-8 bytes above ASCII sort after it
  };
  for (const auto& c : cases) {
    auto a = record(1, c.a_path, 1, c.a_time);
    auto b = record(2, c.b_path, 1, c.b_time);
    EXPECT_EQ(duplicate_file_order(a, b), c.a_first) << c.a_path << " vs " << c.b_path;
  }
}

// Classes of several sizes: the groups come most wasted first, and the cut keeps the largest;
// stopping early for a small limit gives the same first groups as the full search.
TEST(DuplicateFinder, OrdersGroupsByWasteAndCutsToTheLimit) {
  TempTree tree;
  struct Spec {
    int64_t size;
    int copies;
  };
  const Spec specs[] = {{40000, 2}, {300000, 2}, {50000, 5}, {140000, 3}, {33000, 2}, {90000, 2}};
  // Wasted: 40000, 300000, 200000, 280000, 33000, 90000.
  std::vector<SizeClass> classes;
  int64_t id = 1;
  for (const auto& s : specs) {
    SizeClass c;
    c.size_bytes = s.size;
    auto bytes = random_bytes(static_cast<size_t>(s.size), static_cast<uint64_t>(s.size));
    for (int i = 0; i < s.copies; ++i) {
      c.files.push_back(record(id, tree.write("f" + std::to_string(id), bytes), s.size));
      ++id;
    }
    // A file of the same size with other contents joins no group.
    auto other = with_byte_changed(bytes, static_cast<size_t>(s.size / 2));
    c.files.push_back(record(id, tree.write("f" + std::to_string(id), other), s.size));
    ++id;
    classes.push_back(c);
  }
  auto all = group_size_classes(classes, 1000, system_content_source());
  std::vector<int64_t> wasted;
  for (const auto& g : all) wasted.push_back(g.wasted_bytes);
  EXPECT_EQ(wasted, (std::vector<int64_t>{300000, 280000, 200000, 90000, 40000, 33000}));
  for (uint64_t limit : {0u, 1u, 2u, 3u, 5u, 6u, 7u}) {
    auto cut = group_size_classes(classes, limit, system_content_source());
    std::vector<DuplicateGroup> expected(
        all.begin(),
        all.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(limit, all.size())));
    EXPECT_EQ(cut, expected) << "limit " << limit;
  }
}

// Counts the files opened, to see how much of the tree a search reads.
class CountingSource final : public ContentSource {
 public:
  std::atomic<int> opens{0};
  Result<std::unique_ptr<ContentFile>> open(const std::string& path) override {
    ++opens;
    return system_content_source().open(path);
  }
};

// Many classes, ordered so that those with the most possible waste hold no duplicates at all:
// a search that stops early must still find the groups further down, and a small limit must
// give the same first groups as the whole search while reading less of the tree.
TEST(DuplicateFinder, StopsEarlyOnlyOnceTheFirstGroupsAreSettled) {
  TempTree tree;
  std::vector<SizeClass> classes;
  int64_t id = 1;
  auto add_class = [&](int64_t size, int copies, int others) {
    SizeClass c;
    c.size_bytes = size;
    auto bytes = random_bytes(static_cast<size_t>(size), static_cast<uint64_t>(id));
    for (int i = 0; i < copies; ++i, ++id) {
      c.files.push_back(record(id, tree.write("f" + std::to_string(id), bytes), size));
    }
    for (int i = 0; i < others; ++i, ++id) {
      auto other = random_bytes(static_cast<size_t>(size), static_cast<uint64_t>(id) + 99);
      c.files.push_back(record(id, tree.write("f" + std::to_string(id), other), size));
    }
    classes.push_back(std::move(c));
  };
  for (int i = 0; i < 12; ++i) add_class(400000 + i, 0, 6);  // most possible waste, no group
  for (int i = 0; i < 3; ++i) add_class(380000 + i, 0, 6);
  add_class(180000, 2, 9);  // can waste 1.8 MB, wastes 180 KB
  add_class(200000, 8, 0);  // can waste, and wastes, 1.4 MB: comes after the one above
  for (int i = 0; i < 150; ++i) add_class(33000 + 500 * i, 2, 0);
  CountingSource all_reads;
  auto all = group_size_classes(classes, 1000, all_reads);
  ASSERT_EQ(all.size(), 152u);
  EXPECT_EQ(all[0].wasted_bytes, 7 * 200000);
  EXPECT_EQ(all[1].wasted_bytes, 180000);
  for (uint64_t limit : {1u, 2u, 5u, 30u, 152u, 153u}) {
    CountingSource reads;
    auto cut = group_size_classes(classes, limit, reads);
    std::vector<DuplicateGroup> expected(
        all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(limit, 152)));
    EXPECT_EQ(cut, expected) << "limit " << limit;
    if (limit == 1) {
      EXPECT_LT(reads.opens.load(), all_reads.opens.load());
    }
  }
}

// How often each file of a pair is opened: files up to 128 KiB are read whole the first time
// and never reopened; larger ones are reopened only when head and tail agree.
TEST(DuplicateFinder, OpensLargeFilesAgainOnlyWhenHeadAndTailAgree) {
  struct Case {
    size_t size;
    std::optional<size_t> change;  // where the second file differs, if it does
    int opens;
  };
  const Case cases[] = {
      {40000, std::nullopt, 2}, {131072, std::nullopt, 2}, {131072, 70000, 2},  {131073, 131072, 2},
      {131073, 0, 2},           {131073, std::nullopt, 4}, {400000, 200000, 4}, {400000, 399999, 2},
  };
  for (const auto& c : cases) {
    TempTree tree;
    auto bytes = random_bytes(c.size, c.size);
    auto second = c.change ? with_byte_changed(bytes, *c.change) : bytes;
    std::vector<SizeClass> classes(1);
    classes[0].size_bytes = static_cast<int64_t>(c.size);
    classes[0].files = {record(1, tree.write("a", bytes), static_cast<int64_t>(c.size)),
                        record(2, tree.write("b", second), static_cast<int64_t>(c.size))};
    CountingSource reads;
    auto groups = group_size_classes(classes, 10, reads);
    EXPECT_EQ(groups.size(), c.change ? 0u : 1u) << "size " << c.size;
    EXPECT_EQ(reads.opens.load(), c.opens) << "size " << c.size;
  }
}

TEST(DuplicateFinder, LeavesOutFilesWhoseLengthChangedSinceIndexing) {
  TempTree tree;
  auto bytes = random_bytes(60000, 3);
  auto longer = bytes;
  longer.push_back(1);
  std::vector<SizeClass> classes(1);
  classes[0].size_bytes = 60000;
  classes[0].files = {record(1, tree.write("a", bytes), 60000),
                      record(2, tree.write("b", longer), 60000)};
  EXPECT_TRUE(group_size_classes(classes, 10, system_content_source()).empty());
  classes[0].files.push_back(record(3, tree.write("c", bytes), 60000));
  classes[0].files.push_back(record(4, tree.path("missing"), 60000));
  EXPECT_EQ(id_sets(group_size_classes(classes, 10, system_content_source())),
            (std::vector<std::set<int64_t>>{{1, 3}}));
}

// Reads through the system's files, but some paths give short reads or cannot be opened.
class FaultySource final : public ContentSource {
 public:
  std::set<std::string> short_reads;
  std::set<std::string> refused;

  Result<std::unique_ptr<ContentFile>> open(const std::string& path) override {
    if (refused.count(path)) return make_error("Permission denied");
    auto real = system_content_source().open(path);
    if (!real.ok()) return real.error();
    if (!short_reads.count(path)) return std::move(*real);
    return std::unique_ptr<ContentFile>(std::make_unique<ShortFile>(std::move(*real)));
  }

 private:
  class ShortFile final : public ContentFile {
   public:
    explicit ShortFile(std::unique_ptr<ContentFile> inner) : inner_(std::move(inner)) {}
    int64_t size() const override { return inner_->size(); }
    uint64_t device() const override { return inner_->device(); }
    uint64_t inode() const override { return inner_->inode(); }
    Result<size_t> read_at(int64_t offset, uint8_t* buffer, size_t len) override {
      return inner_->read_at(offset, buffer, std::min<size_t>(len, 1000));
    }

   private:
    std::unique_ptr<ContentFile> inner_;
  };
};

TEST(DuplicateFinderFaults, ShortReadsDoNotSplitIdenticalFiles) {
  for (size_t size : {40000u, 100000u, 500000u}) {
    TempTree tree;
    auto bytes = random_bytes(size, size);
    FaultySource source;
    std::vector<SizeClass> classes(1);
    classes[0].size_bytes = static_cast<int64_t>(size);
    classes[0].files = {record(1, tree.write("a", bytes), static_cast<int64_t>(size)),
                        record(2, tree.write("b", bytes), static_cast<int64_t>(size))};
    source.short_reads.insert(classes[0].files[1].path);
    EXPECT_EQ(id_sets(group_size_classes(classes, 10, source)),
              (std::vector<std::set<int64_t>>{{1, 2}}))
        << "size " << size;
  }
}

TEST(DuplicateFinderFaults, RefusedCopiesAreLeftOutAndTheRestStillGroup) {
  TempTree tree;
  auto bytes = random_bytes(200000, 9);
  FaultySource source;
  std::vector<SizeClass> classes(1);
  classes[0].size_bytes = 200000;
  for (int64_t i = 1; i <= 3; ++i) {
    classes[0].files.push_back(record(i, tree.write("f" + std::to_string(i), bytes), 200000));
  }
  source.refused.insert(classes[0].files[0].path);
  EXPECT_EQ(id_sets(group_size_classes(classes, 10, source)),
            (std::vector<std::set<int64_t>>{{2, 3}}));
  source.refused.insert(classes[0].files[1].path);
  EXPECT_TRUE(group_size_classes(classes, 10, source).empty());
}

// A FIFO where an indexed file was: opening it for reading would wait for a writer forever.
TEST(DuplicateFinderFaults, FifoAtAnIndexedPathDoesNotStallTheSearch) {
  TempTree tree;
  auto bytes = random_bytes(70000, 5);
  std::vector<SizeClass> classes(1);
  classes[0].size_bytes = 70000;
  classes[0].files = {record(1, tree.write("a", bytes), 70000),
                      record(2, tree.write("b", bytes), 70000),
                      record(3, tree.path("pipe"), 70000)};
  ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0600), 0);
  auto search = std::async(
      std::launch::async, [&] { return group_size_classes(classes, 10, system_content_source()); });
  if (search.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Release the blocked reader so the test can end, then fail.
    std::ofstream(tree.path("pipe")).close();
    ADD_FAILURE() << "the search waited on the FIFO";
  }
  EXPECT_EQ(id_sets(search.get()), (std::vector<std::set<int64_t>>{{1, 2}}));
}

// Hard links: two index entries, one file on disk. Removing one "copy" would remove nothing,
// and the pair must not be offered as duplicates of each other.
TEST(DuplicateFinderFaults, TwoEntriesForTheSameFileAreNotDuplicates) {
  TempTree tree;
  auto bytes = random_bytes(150000, 11);
  auto original = tree.write("original", bytes);
  ASSERT_EQ(::link(original.c_str(), tree.path("hardlink").c_str()), 0);
  std::vector<SizeClass> classes(1);
  classes[0].size_bytes = 150000;
  classes[0].files = {record(1, original, 150000, 100),
                      record(2, tree.path("hardlink"), 150000, 100)};
  EXPECT_TRUE(group_size_classes(classes, 10, system_content_source()).empty());

  classes[0].files.push_back(record(3, tree.write("copy", bytes), 150000, 50));
  auto groups = group_size_classes(classes, 10, system_content_source());
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].files.size(), 2u);
  // "hardlink" sorts before "original" at the same time and stands for the pair.
  EXPECT_EQ(groups[0].files[0].id, 2);
  EXPECT_EQ(groups[0].files[1].id, 3);
  EXPECT_EQ(groups[0].wasted_bytes, 150000);
}

// Reads through the system's files with faults planned per path and a little delay on some
// reads, so the threads interleave differently from run to run.
class PlannedFaultSource final : public ContentSource {
 public:
  struct Fault {
    int from_open;             // the fault applies from this opening of the path on (1: the first)
    bool vanish;               // the opening fails, as for a file deleted meanwhile
    int64_t fail_past;         // otherwise: a read reaching past this offset (when the file is
                               // longer than that) fails
    bool other_inode = false;  // the opening is of another file with the same bytes
  };
  std::map<std::string, Fault> faults;

  // Openings are counted per search.
  void start_search() {
    std::lock_guard lock(mutex_);
    opens_.clear();
  }

  Result<std::unique_ptr<ContentFile>> open(const std::string& path) override {
    int nth;
    {
      std::lock_guard lock(mutex_);
      nth = ++opens_[path];
    }
    jitter(path, nth);
    auto real = system_content_source().open(path);
    if (!real.ok()) return real.error();
    auto it = faults.find(path);
    if (it == faults.end() || nth < it->second.from_open) {
      return std::unique_ptr<ContentFile>(
          std::make_unique<Jittery>(std::move(*real), path, -1, false));
    }
    if (it->second.vanish) return make_error("No such file or directory (os error 2)");
    return std::unique_ptr<ContentFile>(std::make_unique<Jittery>(
        std::move(*real), path, it->second.fail_past, it->second.other_inode));
  }

 private:
  static void jitter(const std::string& path, int64_t salt) {
    size_t h = std::hash<std::string>{}(path) ^ static_cast<size_t>(salt * 0x9E3779B97F4A7C15ull);
    if (h % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(h % 300));
  }

  class Jittery final : public ContentFile {
   public:
    Jittery(std::unique_ptr<ContentFile> inner, std::string path, int64_t fail_past,
            bool other_inode)
        : inner_(std::move(inner)),
          path_(std::move(path)),
          fail_past_(fail_past),
          other_inode_(other_inode) {}
    int64_t size() const override { return inner_->size(); }
    uint64_t device() const override { return inner_->device(); }
    uint64_t inode() const override { return inner_->inode() ^ (other_inode_ ? 1 : 0); }
    Result<size_t> read_at(int64_t offset, uint8_t* buffer, size_t len) override {
      jitter(path_, offset);
      if (fail_past_ >= 0 && fail_past_ < inner_->size() &&
          offset + static_cast<int64_t>(len) > fail_past_) {
        return make_error("Input/output error (os error 5)");
      }
      return inner_->read_at(offset, buffer, len);
    }

   private:
    std::unique_ptr<ContentFile> inner_;
    std::string path_;
    int64_t fail_past_;
    bool other_inode_;
  };

  std::mutex mutex_;
  std::map<std::string, int> opens_;
};

// Groups as (wasted bytes, file ids in group order), ordered so that ties compare equal
// whatever order the search formed them in.
std::vector<std::pair<int64_t, std::vector<int64_t>>> canonical(
    const std::vector<DuplicateGroup>& groups) {
  std::vector<std::pair<int64_t, std::vector<int64_t>>> out;
  for (const auto& g : groups) {
    std::vector<int64_t> ids;
    for (const auto& f : g.files) ids.push_back(f.id);
    out.emplace_back(g.wasted_bytes, ids);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  return out;
}

// Many size classes read at once by the search's threads. In each class every file shares its
// first 64 KiB: a group of copies, a second group whose content differs from the first only
// in the middle (the same head-and-tail digest for large sizes, the same head for sizes up to
// 128 KiB), and a file differing only in its last byte. Some copies vanish between the passes
// or fail part way through a read. The groups must be exactly those of the contents, in group
// order and file order, and a search cut to a limit must give the first groups of the whole
// search, however the threads interleave.
TEST(DuplicateFinderParallel, ManyClassesSharingPrefixesGiveExactlyTheContentsGroups) {
  TempTree tree;
  using Fault = PlannedFaultSource::Fault;
  // Indexed by class number modulo the table's length; nullopt leaves the class unharmed.
  const std::optional<Fault> fault_of_class[] = {
      std::nullopt,
      Fault{2, true, 0},        // vanishes between the passes
      Fault{2, false, 100000},  // the whole-file read fails part way
      std::nullopt,
      Fault{1, false, 70000},  // already the first pass fails after the head
      Fault{1, true, 0},       // never opens
  };
  struct ClassSpec {
    size_t size;
    std::optional<Fault> fault;
  };
  std::vector<ClassSpec> specs;
  // Sizes around both thresholds and well past them, all distinct.
  const size_t sizes[] = {40000, 65536, 90000, 131072, 131073, 300000, 700000, 1300000};
  for (size_t k = 0; k < 48; ++k) {
    specs.push_back({sizes[k % std::size(sizes)] + 7 * (k / std::size(sizes)),
                     fault_of_class[k % std::size(fault_of_class)]});
  }
  // Long files, whose whole-file pass runs in parts on several threads and is then joined.
  const size_t mib = 1048576;
  specs.push_back({2 * mib + 1, std::nullopt});
  specs.push_back({3 * mib, Fault{2, false, 100000}});         // a part fails
  specs.push_back({3 * mib + 5, Fault{2, false, 2621440}});    // the join's read fails
  specs.push_back({2 * mib + 9, Fault{2, true, 0}});           // gone before the parts
  specs.push_back({3 * mib + 11, Fault{2, false, -1, true}});  // replaced: read again, whole
  std::vector<SizeClass> classes;
  std::vector<std::pair<int64_t, std::vector<int64_t>>> expected;
  PlannedFaultSource source;
  int64_t id = 1;
  for (size_t k = 0; k < specs.size(); ++k) {
    const size_t size = specs[k].size;
    auto x = random_bytes(size, 1000 + k);
    auto y = with_byte_changed(x, size / 2 + 1);
    auto z = with_byte_changed(x, size - 1);
    SizeClass c;
    c.size_bytes = static_cast<int64_t>(size);
    auto add = [&](const std::vector<uint8_t>& bytes, std::optional<int64_t> modified) {
      auto path = tree.write("c" + std::to_string(k) + "-" + std::to_string(id), bytes);
      c.files.push_back(record(id++, path, c.size_bytes, modified));
      return c.files.back();
    };
    const size_t x_copies = size > 2 * mib ? 2 : 2 + k % 3;
    std::vector<FileRecord> x_group, y_group;
    for (size_t i = 0; i < x_copies; ++i) {
      x_group.push_back(add(x, i == 1 ? std::nullopt : std::optional<int64_t>(500 + i % 2)));
    }
    y_group.push_back(add(y, 40));
    add(z, 900);
    y_group.push_back(add(y, 41));

    if (const auto& fault = specs[k].fault) {
      source.faults[x_group[0].path] = *fault;
      // Only files over 128 KiB are opened a second time, and a failing offset only matters
      // when the file has bytes past it.
      bool reached = fault->from_open == 1 || size > 131072;
      bool bites =
          fault->vanish || (fault->fail_past >= 0 && fault->fail_past < static_cast<int64_t>(size));
      if (reached && bites) x_group.erase(x_group.begin());
    }
    for (auto* members : {&x_group, &y_group}) {
      if (members->size() < 2) continue;
      std::stable_sort(members->begin(), members->end(), duplicate_file_order);
      std::vector<int64_t> ids;
      for (const auto& f : *members) ids.push_back(f.id);
      expected.emplace_back(c.size_bytes * static_cast<int64_t>(members->size() - 1), ids);
    }
    classes.push_back(std::move(c));
  }
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });

  source.start_search();
  auto all = group_size_classes(classes, 1000, source);
  EXPECT_EQ(canonical(all), expected);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), duplicate_group_order));
  for (const auto& g : all) {
    EXPECT_EQ(g.id, "dup-" + std::to_string(g.size_bytes) + "-" + std::to_string(g.files[0].id));
  }
  for (uint64_t limit : {1u, 3u, 10u, 40u, 1000u}) {
    for (int run = 0; run < 2; ++run) {
      source.start_search();
      auto cut = group_size_classes(classes, limit, source);
      std::vector<DuplicateGroup> first(
          all.begin(),
          all.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(limit, all.size())));
      EXPECT_EQ(cut, first) << "limit " << limit << " run " << run;
    }
  }
}

}  // namespace
}  // namespace quillo::duplicates
