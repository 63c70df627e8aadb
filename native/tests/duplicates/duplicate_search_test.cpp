// The finder end to end: files indexed into a real database, then searched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "duplicates/duplicate_finder.h"
#include "lib/index/store.h"

namespace quillo::duplicates {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder, with the database beside the indexed "files" folder
// rather than inside it. Tests add rows through conn_, while the search is given only the database
// path, so it sees what has been committed.
class IndexedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // The process id keeps parallel test processes apart, and the static counter keeps successive
    // tests within one process apart.
    root_ = fs::temp_directory_path() /
            ("quillo-dupsearch-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(root_ / "files");
    db_path_ = (root_ / "quillo.sqlite").string();
    auto conn = index::open_index_connection(db_path_);
    ASSERT_TRUE(conn.ok()) << conn.error_text();
    ASSERT_TRUE(index::ensure_schema(*conn).ok());
    conn_.emplace(std::move(*conn));
  }
  void TearDown() override {
    // The connection is closed before its database file is deleted. The error_code overload keeps
    // a failed removal from throwing out of the teardown.
    conn_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::path p = root_ / "files" / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file has its full length before anything indexes it.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  void index(const std::string& path) {
    auto s = index::index_file(*conn_, path, (root_ / "files").string());
    ASSERT_TRUE(s.ok()) << s.error_text();
  }
  std::string add(const std::string& name, const std::vector<uint8_t>& bytes) {
    auto p = write(name, bytes);
    index(p);
    return p;
  }
  // Reads the stored row back so a test can compare whole records, including values such as the
  // row id and the timestamps that it cannot know beforehand. The path must match exactly one row.
  index::FileRecord indexed(const std::string& path) {
    auto stmt = conn_->prepare(
        "SELECT id, path, name, extension, size_bytes, created_at, "
        "modified_at, indexed_at, source_root FROM files WHERE path = ?1");
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->bind_text(1, path).ok());
    auto rows = index::read_file_records(*stmt);
    EXPECT_TRUE(rows.ok() && rows->size() == 1);
    return rows->at(0);
  }
  // Reduces each group to a set of bare file names, so order inside a group is ignored while the
  // order of the groups still counts. A failed search records a test failure as well as returning
  // an empty list, so tests that expect no groups cannot pass because of an error.
  std::vector<std::set<std::string>> search(uint64_t limit = 500) {
    auto groups = find_duplicate_groups(db_path_, limit);
    EXPECT_TRUE(groups.ok()) << groups.error_text();
    std::vector<std::set<std::string>> out;
    if (!groups.ok()) return out;
    for (const auto& g : *groups) {
      std::set<std::string> names;
      for (const auto& f : g.files) names.insert(fs::path(f.path).filename().string());
      out.push_back(names);
    }
    return out;
  }

  fs::path root_;
  std::string db_path_;
  std::optional<index::Connection> conn_;
};

// A fixed seed gives the same bytes on every run. Equal seeds and lengths make copies, and
// different seeds make files of equal size with different content.
std::vector<uint8_t> random_bytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The third file has the same size but other content, so matching on size alone would give a group
// of three. With two copies of 100000 bytes, one is surplus, hence 100000 wasted bytes.
TEST_F(IndexedTree, ReportsIndexedCopiesWithTheirRecords) {
  auto bytes = random_bytes(100000, 1);
  auto a = add("a.bin", bytes);
  auto b = add("b.bin", bytes);
  add("other.bin", random_bytes(100000, 2));
  auto groups = find_duplicate_groups(db_path_, 50);
  ASSERT_TRUE(groups.ok()) << groups.error_text();
  ASSERT_EQ(groups->size(), 1u);
  const DuplicateGroup& g = groups->at(0);
  EXPECT_EQ(g.size_bytes, 100000);
  EXPECT_EQ(g.wasted_bytes, 100000);
  ASSERT_EQ(g.files.size(), 2u);
  // Every field as the index holds it, in the group's own order.
  EXPECT_TRUE(duplicate_file_order(g.files[0], g.files[1]));
  // The expected order comes from the same comparison the group is checked against, because the
  // test does not fix which copy sorts first. The group id is then built from the size and the row
  // id of the first record in that order.
  std::vector<index::FileRecord> expected = {indexed(a), indexed(b)};
  std::stable_sort(expected.begin(), expected.end(), duplicate_file_order);
  EXPECT_EQ(g.files, expected);
  EXPECT_EQ(g.id, "dup-100000-" + std::to_string(expected[0].id));
}

// 32 KiB is 32768 bytes, so the pair of 32767 bytes falls one short and the pair of exactly 32768
// is included.
TEST_F(IndexedTree, ConsidersOnlyFilesOfAtLeast32KiB) {
  auto small = random_bytes(32767, 3);
  add("small1", small);
  add("small2", small);
  auto edge = random_bytes(32768, 4);
  add("edge1", edge);
  add("edge2", edge);
  EXPECT_EQ(search(), (std::vector<std::set<std::string>>{{"edge1", "edge2"}}));
}

TEST_F(IndexedTree, LeavesOutAFileThatChangedLengthAfterIndexing) {
  auto bytes = random_bytes(50000, 5);
  add("a", bytes);
  auto b = add("b", bytes);
  // The index still records 50000 bytes but the file now has 50001. Dropping it leaves "a" alone,
  // and a single file makes no group.
  std::ofstream(b, std::ios::binary | std::ios::app).put('x');
  EXPECT_TRUE(search().empty());
}

TEST_F(IndexedTree, EmptyIndexGivesNoGroups) { EXPECT_TRUE(search().empty()); }

// Sparse files of 2,001 sizes, two of each: only the 2,000 sizes with the most possible waste
// (here the largest) are examined, so the smallest pair is never reported.
TEST_F(IndexedTree, ExaminesOnlyTheTwoThousandSizesWithTheMostPossibleWaste) {
  auto tx = index::Transaction::begin(*conn_);
  ASSERT_TRUE(tx.ok());
  for (int i = 0; i <= 2000; ++i) {
    for (const char* copy : {"a", "b"}) {
      fs::path p = root_ / "files" / ("z" + std::to_string(i) + copy);
      std::ofstream(p).close();
      // Growing an empty file fills it with zeros, so the two files of each size are identical.
      // Sizes run from 32768 to 34768, and each pair wastes exactly its own size.
      fs::resize_file(p, 32768 + static_cast<uintmax_t>(i));
      index(p.string());
    }
  }
  // The search opens the database by path, so the rows must be committed before it runs.
  ASSERT_TRUE(tx->commit().ok());
  // The limit is far above 2001, so the count of 2000 below comes from the cap on sizes and not
  // from this argument.
  auto groups = find_duplicate_groups(db_path_, 100000);
  ASSERT_TRUE(groups.ok()) << groups.error_text();
  EXPECT_EQ(groups->size(), 2000u);
  std::set<int64_t> sizes;
  for (const auto& g : *groups) sizes.insert(g.size_bytes);
  EXPECT_EQ(sizes.size(), 2000u);
  EXPECT_EQ(sizes.count(32768), 0u);
  EXPECT_EQ(*sizes.rbegin(), 32768 + 2000);
  EXPECT_EQ(groups->front().size_bytes, 32768 + 2000);  // the most wasted bytes first
}

// A row whose size is not an integer cannot become a file record: it is passed over and the
// rest of the search goes on.
TEST_F(IndexedTree, SkipsRowsThatAreNotFileRecords) {
  auto bytes = random_bytes(40000, 6);
  add("a", bytes);
  add("b", bytes);
  // Both rows carry the same size text, so they would pair up with each other if sizes were
  // compared without checking their type.
  ASSERT_TRUE(conn_
                  ->exec("INSERT INTO files (path, name, extension, size_bytes, indexed_at, "
                         "source_root, search_tokens) VALUES "
                         "('/x1', 'x1', '', 'many', 0, '', ''), "
                         "('/x2', 'x2', '', 'many', 0, '', '')")
                  .ok());
  EXPECT_EQ(search(), (std::vector<std::set<std::string>>{{"a", "b"}}));
}

// Covers two failures: a database that opens but has no tables, and one that cannot be opened. The
// inner scope closes the connection before the search opens the same file.
TEST(DuplicateSearchErrors, FailsWithTheDatabaseMessage) {
  auto dir = fs::temp_directory_path() / ("quillo-dupsearch-err-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // A database without the index's tables fails when the query is prepared.
    auto conn = index::open_index_connection((dir / "empty.sqlite").string());
    ASSERT_TRUE(conn.ok());
  }
  auto no_table = find_duplicate_groups((dir / "empty.sqlite").string(), 10);
  ASSERT_FALSE(no_table.ok());
  // The comparison is exact, so SQLite's message must arrive with no prefix or other wording
  // around it.
  EXPECT_EQ(no_table.error_text(), "no such table: files");

  // SQLite can create a missing database file but not its missing parent folder, so opening fails.
  // Only the presence of a message is checked, not its wording.
  auto no_folder = find_duplicate_groups((dir / "missing" / "quillo.sqlite").string(), 10);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_FALSE(no_folder.error_text().empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillo::duplicates
