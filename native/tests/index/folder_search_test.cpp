#include "lib/index/folder_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "index/file_search_steps.h"
#include "index/search_fixture.h"
#include "lib/index/file_search.h"

namespace quillo::index {
namespace {

using quillo::testing::paths_of;
using quillo::testing::Row;
using quillo::testing::SearchDb;
using Paths = std::vector<std::string>;

std::vector<FolderRecord> folders(SearchDb& db, const SearchRequest& request) {
  auto got = run_folder_search(db.conn(), request);
  EXPECT_TRUE(got.ok()) << got.error_text();
  return got.ok() ? *got : std::vector<FolderRecord>{};
}

SearchRequest words(std::string keywords) {
  SearchRequest r;
  r.keywords = std::move(keywords);
  return r;
}

TEST(FolderSearch, ExactThenPrefixThenShallowThenRecentThenPath) {
  SearchDb db;
  db.add_all({
      {.path = "/r/Deep/Er/Old tax 2023/a.pdf", .modified_at = 900},
      {.path = "/r/Old tax 2023/b.pdf", .modified_at = 100},
      {.path = "/r/My tax 2023/c.pdf", .modified_at = 500},
      {.path = "/r/Tax 2023 receipts/d.pdf", .modified_at = 50},
      {.path = "/r/x/Tax 2023/e.pdf", .modified_at = 10},
      // Equal in every key but the path: the path decides, on every run. The candidate query
      // yields the later row first, so any order kept from the walk would put y before w.
      {.path = "/r/w/Tax 2023 b/f.pdf", .modified_at = 20},
      {.path = "/r/y/Tax 2023 b/g.pdf", .modified_at = 20},
      {.path = "/r/2023/tax.pdf", .modified_at = 999},  // the folder name lacks "tax"
  });
  EXPECT_EQ(paths_of(folders(db, words("tax 2023"))), (Paths{
                                                          "/r/x/Tax 2023",
                                                          "/r/Tax 2023 receipts",
                                                          "/r/w/Tax 2023 b",
                                                          "/r/y/Tax 2023 b",
                                                          "/r/My tax 2023",
                                                          "/r/Old tax 2023",
                                                          "/r/Deep/Er/Old tax 2023",
                                                      }));
  // The joined query keeps the token order, so "2023 tax" is nobody's exact or prefix match.
  EXPECT_EQ(paths_of(folders(db, words("2023 tax"))), (Paths{
                                                          "/r/My tax 2023",
                                                          "/r/Old tax 2023",
                                                          "/r/Tax 2023 receipts",
                                                          "/r/w/Tax 2023 b",
                                                          "/r/y/Tax 2023 b",
                                                          "/r/x/Tax 2023",
                                                          "/r/Deep/Er/Old tax 2023",
                                                      }));
}

TEST(FolderSearch, FolderNamesBeyondAsciiAreFoundByTheirExactText) {
  SearchDb db;
  db.add_all({
      {.path = "/r/İstanbul 2024/a.jpg", .modified_at = 3},
      {.path = "/r/ΟΔΟΣ ΣΟΦΟΚΛΕΟΥΣ/b.pdf", .modified_at = 2},
      {.path = "/r/Straße/c.txt", .modified_at = 1},
  });
  struct Case {
    std::string query;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"İstanbul 2024", "/r/İstanbul 2024"},
      {"istanbul", "/r/İstanbul 2024"},
      {"ΟΔΟΣ ΣΟΦΟΚΛΕΟΥΣ", "/r/ΟΔΟΣ ΣΟΦΟΚΛΕΟΥΣ"},
      {"Straße", "/r/Straße"},
  };
  for (const Case& c : cases) {
    const std::vector<FolderRecord> got = folders(db, words(c.query));
    EXPECT_EQ(paths_of(got), Paths{c.folder}) << c.query;
  }
  // Typed in full, the folder's name is its exact match.
  ASSERT_EQ(paths_of(folders(db, words("İSTANBUL 2024"))), Paths{"/r/İstanbul 2024"});
}

TEST(FolderSearch, RepeatedTokenIsNoExactMatch) {
  SearchDb db;
  db.add_all({
      {.path = "/r/a/taxes/x.txt", .modified_at = 5},
      {.path = "/r/b/tax/y.txt", .modified_at = 1},
  });
  EXPECT_EQ(paths_of(folders(db, words("tax"))), (Paths{"/r/b/tax", "/r/a/taxes"}));
  EXPECT_EQ(paths_of(folders(db, words("tax tax"))), (Paths{"/r/a/taxes", "/r/b/tax"}));
}

TEST(FolderSearch, CountsEveryFileOnceInEachMatchingFolderUpToTheRoot) {
  SearchDb db("/data/Projects");
  db.add_all({
      {.path = "/data/Projects/alpha/src/deep/er/a.txt", .modified_at = 30, .size_bytes = 10},
      {.path = "/data/Projects/alpha/b.txt", .created_at = 40, .size_bytes = 5},
      {.path = "/data/Projects/c.txt", .size_bytes = 7},
      {.path = "/data/Projects/beta/d.txt", .modified_at = 90, .size_bytes = 1},
  });
  // Every file lies under the root, whose own name matches; nothing above the root does.
  const std::vector<FolderRecord> got = folders(db, words("projects"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (FolderRecord{"/data/Projects", "Projects", 4, 23, 90, "/data/Projects"}));

  // No phrase for a single letter: every file is a candidate and the name test alone selects.
  const std::vector<FolderRecord> e = folders(db, words("e"));
  EXPECT_EQ(paths_of(e), (Paths{"/data/Projects/alpha/src/deep/er", "/data/Projects",
                                "/data/Projects/beta", "/data/Projects/alpha/src/deep"}));
  EXPECT_EQ(e[0].file_count, 1);
  EXPECT_EQ(e[1].file_count, 4);

  const std::vector<FolderRecord> alpha = folders(db, words("ALPHA"));
  ASSERT_EQ(alpha.size(), 1u);
  EXPECT_EQ(alpha[0], (FolderRecord{"/data/Projects/alpha", "alpha", 2, 15, 40, "/data/Projects"}));
}

TEST(FolderSearch, FilesOutsideTheirRootAndRootsByComponents) {
  SearchDb db("/data/Reports");
  db.add_all({
      // Not under its root by whole components: contributes nothing.
      {.path = "/data/Reports2024/q/file.txt", .modified_at = 1},
      {.path = "/data/Reports//q//file2.txt", .modified_at = 2},
      {.path = "/data/Reports/r/file3.txt", .modified_at = 3, .source_root = "/data/Reports/"},
  });
  EXPECT_EQ(paths_of(folders(db, words("reports"))), (Paths{"/data/Reports"}));
  EXPECT_EQ(paths_of(folders(db, words("q"))), (Paths{"/data/Reports//q"}));
  EXPECT_EQ(folders(db, words("reports"))[0].file_count, 2);
}

// Files of one folder may belong to different scan roots when one root lies inside another: the
// folder takes the root of its newest file, the first that reaches it in query order, whichever
// was written first.
TEST(FolderSearch, FolderTakesTheRootOfItsNewestFile) {
  const Row older{.path = "/r/inner/tax/old.txt", .modified_at = 10, .source_root = "/r"};
  const Row newer{.path = "/r/inner/tax/new.txt", .modified_at = 20, .source_root = "/r/inner"};
  const Row tied{.path = "/r/inner/tax/zz.txt", .modified_at = 20, .source_root = "/r"};
  struct Case {
    std::vector<Row> rows;
    std::string root;
  };
  const std::vector<Case> cases = {
      {{older, newer}, "/r/inner"},
      {{newer, older}, "/r/inner"},
      // Equal times: the name settles the order, descending, as it does for the files.
      {{newer, tied}, "/r"},
      {{tied, newer}, "/r"},
  };
  for (const Case& c : cases) {
    SearchDb db;
    db.add_all(c.rows);
    const std::vector<FolderRecord> got = folders(db, words("tax"));
    ASSERT_EQ(paths_of(got), (Paths{"/r/inner/tax"})) << c.rows[0].path;
    EXPECT_EQ(got[0].source_root, c.root) << c.rows[0].path;
    EXPECT_EQ(got[0].file_count, 2) << c.rows[0].path;
  }
}

TEST(FolderSearch, FolderFilterByWholeComponents) {
  SearchDb db;
  db.add_all({
      {.path = "/r/Work/plans/a.txt", .modified_at = 3},
      {.path = "/r/Workshop/plans/b.txt", .modified_at = 2},
      {.path = "/r/Work/Old/plans/c.txt", .modified_at = 1},
      {.path = "/r/Work\\/plans/d.txt", .modified_at = 0},  // below a folder named "Work\"
  });
  struct Case {
    std::optional<std::string> folder;
    Paths want;
  };
  const std::vector<Case> cases = {
      {std::nullopt,
       {"/r/Work/plans", "/r/Workshop/plans", "/r/Work\\/plans", "/r/Work/Old/plans"}},
      {"/r/Work", {"/r/Work/plans", "/r/Work/Old/plans"}},
      {"/r/Work\\", {"/r/Work\\/plans"}},
      {"/r/Work//", {"/r/Work/plans", "/r/Work/Old/plans"}},
      {"/r/Work/plans", {"/r/Work/plans"}},
      {"r/Work", {}},
      {"/r/work", {}},
  };
  for (const Case& c : cases) {
    SearchRequest r = words("plans");
    r.folder_path = c.folder;
    EXPECT_EQ(paths_of(folders(db, r)), c.want) << c.folder.value_or("<none>");
  }
  SearchRequest work = words("work");
  work.folder_path = "/r/Work";
  EXPECT_EQ(paths_of(folders(db, work)), (Paths{"/r/Work"}));
}

// The chosen folder narrows the files before the newest 20000 matches are taken: its folders
// are found, with all their files counted, behind more newer matches elsewhere.
TEST(FolderSearch, ChosenFolderIsFoundBehindNewerMatchesElsewhere) {
  SearchDb db;
  std::vector<Row> rows;
  for (int i = 0; i < 21'000; ++i) {
    rows.push_back(
        {.path = "/r/New/tax 2023/f" + std::to_string(i) + ".pdf", .modified_at = 1'000'000 + i});
  }
  for (int i = 0; i < 3; ++i) {
    rows.push_back({.path = "/r/Old/tax 2023/g" + std::to_string(i) + ".pdf",
                    .modified_at = 100 + i,
                    .size_bytes = 10});
  }
  rows.push_back({.path = "/r/Old copies/tax 2023/h.pdf", .modified_at = 5});
  db.add_all(rows);
  for (const std::string folder : {"/r/Old", "/r/Old/", "//r//Old"}) {
    SearchRequest r = words("tax 2023");
    r.folder_path = folder;
    const std::vector<FolderRecord> got = folders(db, r);
    ASSERT_EQ(paths_of(got), (Paths{"/r/Old/tax 2023"})) << folder;
    EXPECT_EQ(got[0].file_count, 3) << folder;
    EXPECT_EQ(got[0].size_bytes, 30) << folder;
    EXPECT_EQ(got[0].latest_modified, 102) << folder;
  }
}

TEST(FolderSearch, DateWindowAppliesToTheLatestChange) {
  SearchDb db;
  db.add_all({
      {.path = "/r/mixed/new.txt", .modified_at = 500},
      {.path = "/r/mixed/old.txt", .modified_at = 10},
      {.path = "/r/undated/x.txt"},
      {.path = "/r/stale/y.txt", .created_at = 20},
  });
  SearchRequest r = words("d");  // mixed, undated, stale... only names holding "d"
  EXPECT_EQ(paths_of(folders(db, r)), (Paths{"/r/mixed", "/r/undated"}));
  EXPECT_EQ(folders(db, r)[1].latest_modified, std::nullopt);
  r.date_from = 100;
  const std::vector<FolderRecord> got = folders(db, r);
  ASSERT_EQ(paths_of(got), (Paths{"/r/mixed"}));
  EXPECT_EQ(got[0].file_count, 2);  // the old file counts too
  r.date_from = std::nullopt;
  r.date_to = 15;
  EXPECT_EQ(paths_of(folders(db, r)), Paths{});
}

TEST(FolderSearch, LimitIsKeptWithinOneAndTwoHundred) {
  SearchDb db;
  std::vector<Row> rows;
  for (int i = 0; i < 230; ++i) {
    rows.push_back({.path = "/r/box" + std::to_string(i) + "/f.txt", .modified_at = i});
  }
  db.add_all(rows);
  struct Case {
    std::optional<int64_t> limit;
    size_t want;
  };
  const std::vector<Case> cases = {{std::nullopt, 30}, {0, 1}, {-5, 1}, {1, 1}, {2, 2},
                                   {1000, 200}};
  for (const Case& c : cases) {
    SearchRequest r = words("box");
    r.limit = c.limit;
    EXPECT_EQ(folders(db, r).size(), c.want);
  }
}

TEST(FolderSearch, NoTokensRunsNoQuery) {
  SearchDb db;
  // Without its tables any query would fail; a search without tokens never reaches them.
  ASSERT_TRUE(db.conn().exec("DROP TABLE files_fts; DROP TABLE files").ok());
  for (const char* keywords : {"", "   ", "the file", "!!"}) {
    auto got = run_folder_search(db.conn(), words(keywords));
    ASSERT_TRUE(got.ok()) << keywords;
    EXPECT_TRUE(got->empty());
  }
  auto failed = run_folder_search(db.conn(), words("tax"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error_text(), "no such table: files");
}

// The folders of the candidate files as a plain walk from each file up to its root finds them:
// path -> (name, root, count, size, latest). The roots here are plain absolute paths, so a
// text prefix ending at a separator is a component prefix.
using Tally = std::tuple<std::string, std::string, int64_t, int64_t, std::optional<int64_t>>;
std::map<std::string, Tally> folders_by_walk(const std::vector<FileRecord>& files,
                                             const std::vector<std::string>& tokens) {
  std::map<std::string, Tally> out;
  for (const FileRecord& f : files) {
    std::string dir = f.path.substr(0, f.path.rfind('/'));
    for (;;) {
      if (dir != f.source_root && !dir.starts_with(f.source_root + "/")) break;
      const std::string name = dir.substr(dir.rfind('/') + 1);
      if (std::all_of(tokens.begin(), tokens.end(),
                      [&](const std::string& t) { return name.find(t) != std::string::npos; })) {
        auto [it, fresh] = out.try_emplace(dir, Tally{name, f.source_root, 0, 0, std::nullopt});
        auto& [n, root, count, size, latest] = it->second;
        count += 1;
        size += f.size_bytes;
        const std::optional<int64_t> date = f.modified_at ? f.modified_at : f.created_at;
        if (date && (!latest || *latest < *date)) latest = date;
      }
      if (dir == f.source_root) break;
      dir = dir.substr(0, dir.rfind('/'));
    }
  }
  return out;
}

// The folder search must count exactly the candidate files that the full-record read yields,
// on every road the candidate query takes: every folder it returns carries the figures of the
// plain walk over those files, and it returns as many folders as that walk finds, up to its
// limit.
void expect_walk_figures(SearchDb& db, const std::vector<std::string>& tokens,
                         const std::string& label) {
  auto full = query_matching_files(db.conn(), tokens, {}, DateWindow{});
  ASSERT_TRUE(full.ok()) << full.error_text();
  const std::map<std::string, Tally> want = folders_by_walk(*full, tokens);
  SearchRequest request;
  std::string keywords;
  for (const std::string& t : tokens) keywords += t + " ";
  request.keywords = keywords;
  request.limit = 200;
  const std::vector<FolderRecord> got = folders(db, request);
  ASSERT_EQ(got.size(), std::min<size_t>(want.size(), 200)) << label;
  for (const FolderRecord& f : got) {
    auto it = want.find(f.path);
    ASSERT_NE(it, want.end()) << label << ": " << f.path;
    EXPECT_EQ(Tally(f.name, f.source_root, f.file_count, f.size_bytes, f.latest_modified),
              it->second)
        << label << ": " << f.path;
  }
}

// Few distinct times, so that many rows tie on the recency key and the name and id settle
// their order.
void give_tied_times(Row& row, std::mt19937& rng) {
  const int kind = static_cast<int>(rng() % 10);
  if (kind < 7) row.modified_at = static_cast<int64_t>(rng() % 300);
  if (kind >= 5 && kind < 9) row.created_at = static_cast<int64_t>(rng() % 300);
  row.indexed_at = static_cast<int64_t>(rng() % 300);
}

// The folder search sums the candidate files without reading them as records; its figures must
// be those of the full-record read on every road the candidate query takes: the read of every
// match (with the newest chosen in memory when there are more than 20000), the walk of the
// recency index, and the plain statement of a database without that index.
TEST(FolderSearch, FiguresAgreeWithAWalkOverTheFullRecords) {
  SearchDb db;
  std::mt19937 rng(23);
  const std::vector<std::string> words = {"report", "tax 2023", "plan", "memo"};
  const std::vector<std::string> roots = {"/r", "/s/deeper root", "/t"};
  std::vector<Row> rows;
  for (int i = 0; i < 32'000; ++i) {
    Row row;
    const std::string& root = roots[(i / 7) % roots.size()];
    // The first 27000 rows lie under folders holding "common": more full-text matches than
    // the 20000 counted, so the newest of them are chosen. Words shorter than three letters
    // choose theirs by walking the recency index.
    row.path = root + "/" + (i < 27'000 ? "common-" : "") + words[rng() % words.size()] + "/" +
               std::to_string(i / 500) + "/" + words[rng() % words.size()] +
               std::to_string(i % 500) + ".pdf";
    row.source_root = root;
    row.size_bytes = static_cast<int64_t>(rng() % 100'000);
    give_tied_times(row, rng);
    rows.push_back(std::move(row));
  }
  db.add_all(rows);
  // Short tokens add no full-text condition: the newest 20000 rows of the whole index.
  const std::vector<std::vector<std::string>> cases = {
      {"common"}, {"report"}, {"tax", "2023"}, {"q"}, {"zzz"}, {"plan", "memo"}, {"1"},
  };
  const auto compare = [&](const char* road) {
    for (const std::vector<std::string>& tokens : cases) {
      expect_walk_figures(db, tokens, std::string(road) + ", tokens: " + tokens[0]);
    }
  };
  compare("with the search indexes");
  ASSERT_TRUE(db.conn()
                  .exec("DROP INDEX idx_files_recency_name; DROP INDEX "
                        "idx_files_extension_recency_name; DROP INDEX idx_files_name_nocase")
                  .ok());
  compare("without the search indexes");
}

// A few more matches than the 20000 kept: the newest 20000 of them are counted, ties settled
// as the full-record read settles them.
TEST(FolderSearch, CountsTheNewestMatchesPastTheCut) {
  SearchDb db;
  std::mt19937 rng(7);
  std::vector<Row> rows;
  for (int i = 0; i < 22'000; ++i) {
    Row row;
    row.path = "/r/band " + std::to_string(i % 40) + "/band" + std::to_string(i) + ".txt";
    give_tied_times(row, rng);
    rows.push_back(std::move(row));
  }
  db.add_all(rows);
  expect_walk_figures(db, {"band"}, "past the cut");
}

}  // namespace
}  // namespace quillo::index
