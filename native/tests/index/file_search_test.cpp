#include "lib/index/file_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/file_search_steps.h"
#include "index/search_fixture.h"
#include "lib/index/file_search_reference.h"
#include "lib/index/query_vocabulary.h"
#include "lib/index/recent_files.h"
#include "lib/platform/clock.h"
#include "support/scoped_time_zone.h"

namespace quillo::index {
namespace {

using quillo::testing::paths_of;
using quillo::testing::Row;
using quillo::testing::SearchDb;
using Paths = std::vector<std::string>;

SearchRequest words(std::string keywords) {
  SearchRequest r;
  r.keywords = std::move(keywords);
  return r;
}

Paths search(SearchDb& db, const SearchRequest& request,
             const platform::Clock& clock = platform::system_clock()) {
  auto hits = run_file_search(db.conn(), request, clock);
  EXPECT_TRUE(hits.ok()) << hits.error_text();
  return hits.ok() ? paths_of(*hits) : Paths{"<failed>"};
}

TEST(FileSearch, RanksByTokenScoresThenModificationTime) {
  SearchDb db;
  // Scores for "tax report": name equal to a token +100, name holding it +40, path holding it
  // +15; the +20 of the unbounded window is the same for every hit.
  db.add_all({
      {.path = "/r/tax/report", .modified_at = 500},              // 100 + 15
      {.path = "/r/report/tax", .modified_at = 600},              // 100 + 15
      {.path = "/r/a/tax report.pdf", .modified_at = 900},        // 40 + 40
      {.path = "/r/a/Tax-Report.PDF", .modified_at = 700},        // 40 + 40
      {.path = "/r/a/syntax report.md", .modified_at = 800},      // 40 + 40
      {.path = "/r/a/taxreport", .created_at = 9'999},            // 40 + 40, no mtime
      {.path = "/r/Tax 2023/report.docx", .modified_at = 300},    // 15 + 40
      {.path = "/r/reports/taxes.xlsx", .created_at = 9'000},     // 40 + 15, no mtime
      {.path = "/r/Tax/Report/summary.txt", .modified_at = 100},  // 15 + 15
      {.path = "/r/other/report.txt", .modified_at = 950},        // no "tax": dropped
      {.path = "/r/other/notes.txt", .modified_at = 960},         // neither: dropped
      {.path = "/r/other/tax.txt", .modified_at = 970},           // no "report": dropped
  });
  EXPECT_EQ(search(db, words("Tax REPORT")), (Paths{
                                                 "/r/report/tax",
                                                 "/r/tax/report",
                                                 "/r/a/tax report.pdf",
                                                 "/r/a/syntax report.md",
                                                 "/r/a/Tax-Report.PDF",
                                                 "/r/a/taxreport",
                                                 "/r/Tax 2023/report.docx",
                                                 "/r/reports/taxes.xlsx",
                                                 "/r/Tax/Report/summary.txt",
                                             }));
}

TEST(FileSearch, ScoreCountsRepeatedTokensAndHitAddends) {
  FileRecord r;
  r.path = "/r/Tax/tax.pdf";
  r.name = "tax.pdf";
  r.extension = "pdf";
  r.modified_at = 50;
  struct Case {
    std::vector<std::string> tokens;
    std::vector<std::string> extensions;
    DateWindow window;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {{"tax.pdf"}, {}, {}, 100 + 20},
      {{"tax"}, {}, {}, 40 + 20},
      {{"tax", "tax"}, {}, {}, 80 + 20},
      {{"r/tax"}, {}, {}, 15 + 20},
      {{"zzz"}, {}, {}, 20},
      {{"tax"}, {"PDF"}, {}, 40 + 25 + 20},
      {{"tax"}, {"doc"}, {}, 40 + 20},
      {{"tax"}, {}, {60, std::nullopt}, 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(score_result(r, c.tokens, c.extensions, c.window), c.want);
  }
}

TEST(FileSearch, EqualScoresWithoutModificationTimeKeepRecencyOrder) {
  SearchDb db;
  db.add_all({
      {.path = "/r/b/plan.txt", .created_at = 10},
      {.path = "/r/a/plan.txt", .created_at = 30},
      {.path = "/r/c/plan.txt", .indexed_at = 20},
      {.path = "/r/d/plan.txt", .created_at = 30},
  });
  // Newest by the recency key first; the two rows created at 30, equal in every time and in
  // name, by the higher id.
  EXPECT_EQ(search(db, words("plan")),
            (Paths{"/r/d/plan.txt", "/r/a/plan.txt", "/r/c/plan.txt", "/r/b/plan.txt"}));
}

TEST(FileSearch, LimitIsKeptWithinOneAndFiveHundred) {
  SearchDb db;
  std::vector<Row> rows;
  for (int i = 0; i < 620; ++i) {
    rows.push_back({.path = "/r/notes/memo" + std::to_string(i) + ".txt", .modified_at = i});
  }
  db.add_all(rows);
  struct Case {
    std::optional<int64_t> limit;
    size_t want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 100},
      {0, 1},
      {-1, 1},
      {1, 1},
      {7, 7},
      {1000, 500},
      {std::numeric_limits<int64_t>::max(), 500},
      {std::numeric_limits<int64_t>::min(), 1},
  };
  for (const Case& c : cases) {
    SearchRequest r = words("memo");
    r.limit = c.limit;
    const Paths got = search(db, r);
    EXPECT_EQ(got.size(), c.want) << (c.limit ? std::to_string(*c.limit) : "none");
    EXPECT_EQ(got.front(), "/r/notes/memo619.txt");
  }
}

TEST(FileSearch, ShortWordsAreRequiredWithoutFullTextCondition) {
  SearchDb db;
  db.add_all({
      {.path = "/r/Q3 report.pdf", .modified_at = 1},
      {.path = "/r/report.pdf", .modified_at = 2},
      {.path = "/r/q3/plan.md", .modified_at = 3},
      {.path = "/r/x+y.md", .modified_at = 4},
  });
  EXPECT_EQ(search(db, words("q3 report")), (Paths{"/r/Q3 report.pdf"}));
  // Only short words: no phrase at all, yet every hit holds each of them.
  // The name holding the word scores above the path holding it.
  EXPECT_EQ(search(db, words("q3")), (Paths{"/r/Q3 report.pdf", "/r/q3/plan.md"}));
  EXPECT_EQ(search(db, words("x+")), (Paths{"/r/x+y.md"}));
}

TEST(FileSearch, HostileWordsAreMatchedLiterallyAndNeverFail) {
  SearchDb db;
  db.add_all({
      {.path = "/h/re\"port.txt", .modified_at = 5},
      {.path = "/h/a*b.txt", .modified_at = 4},
      {.path = "/h/near(x).txt", .modified_at = 3},
      {.path = "/h/x:y.txt", .modified_at = 2},
      {.path = "/h/plain.md", .modified_at = 1},
  });
  const Paths all = {"/h/re\"port.txt", "/h/a*b.txt", "/h/near(x).txt", "/h/x:y.txt",
                     "/h/plain.md"};
  struct Case {
    std::string keywords;
    Paths want;
  };
  const std::vector<Case> cases = {
      {"\"", all},
      {"\"\"\"", all},
      {"*", all},
      {":", all},
      {"re\"port", {"/h/re\"port.txt"}},
      {"a*b", {"/h/a*b.txt"}},
      {"NEAR(", {"/h/near(x).txt"}},
      {"near(x", {"/h/near(x).txt"}},
      {"x:y", {"/h/x:y.txt"}},
      {"-x", {"/h/re\"port.txt", "/h/a*b.txt", "/h/near(x).txt", "/h/x:y.txt"}},
      {"OR", {"/h/re\"port.txt"}},
      {"plain OR near", {}},
      {"plain AND", {"/h/plain.md"}},
      {"md NOT", {}},
      {std::string("re\0port", 7), {}},
      {std::string("plain \0\0\0", 9), {"/h/plain.md"}},
      {std::string("\0", 1), all},
      {"re\x01port \x1b[0m", {}},
      {"\xFF\xFE", all},  // ill-formed bytes become U+FFFD, which is no letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(search(db, words(c.keywords)), c.want) << "keywords: " << c.keywords;
  }
}

using quillo::testing::ScopedTimeZone;

constexpr int64_t kNoon = 1'780'000'000 - 1'780'000'000 % 86'400 + 43'200;  // a UTC noon
constexpr int64_t kToday = kNoon - 43'200;                                  // its midnight

TEST(FileSearch, DescriptionSuppliesTypesWindowAndWords) {
  ScopedTimeZone zone("UTC");
  const platform::ManualClock clock(kNoon);
  SearchDb db;
  const int64_t yesterday = kToday - 3'600;
  db.add_all({
      {.path = "/r/photo1.jpg", .modified_at = yesterday},
      {.path = "/r/photo2.png", .modified_at = kToday + 60},
      {.path = "/r/photo3.pdf", .modified_at = yesterday},
      {.path = "/r/pics/beach.jpg", .modified_at = yesterday},
      {.path = "/r/photos/beach.jpeg", .modified_at = yesterday + 10},
  });
  struct Case {
    const char* what;
    SearchRequest request;
    Paths want;
  };
  SearchRequest described;
  described.description = "Photos from yesterday";
  SearchRequest typed = described;
  typed.extensions = std::vector<std::string>{" .PDF "};
  SearchRequest dated = described;
  dated.rough_time = "today";
  SearchRequest no_words;
  no_words.description = "yesterday";
  const std::vector<Case> cases = {
      {"types, window and the word", described, {"/r/photos/beach.jpeg"}},
      {"given extensions replace the inferred ones", typed, {}},
      {"a given rough time replaces the inferred one", dated, {}},
      // Equal scores and times: the rows' order settles it (by name, descending).
      {"date words are no search words",
       no_words,
       {"/r/photos/beach.jpeg", "/r/photo3.pdf", "/r/photo1.jpg", "/r/pics/beach.jpg"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(search(db, c.request, clock), c.want) << c.what;
  }
  SearchRequest singular;
  singular.description = "photo yesterday";
  EXPECT_EQ(search(db, singular, clock), (Paths{"/r/photo1.jpg", "/r/photos/beach.jpeg"}));
  singular.extension = "pdf";
  EXPECT_EQ(search(db, singular, clock), (Paths{"/r/photo3.pdf"}));
}

TEST(FileSearch, EmptyRoughTimeBeatsTheDescriptionsToday) {
  ScopedTimeZone zone("UTC");
  const platform::ManualClock clock(kNoon);
  SearchDb db;
  db.add_all({
      {.path = "/r/old plan.txt", .modified_at = 1'000},
      {.path = "/r/new plan.txt", .modified_at = kToday + 5},
  });
  struct Case {
    std::optional<std::string> rough_time;
    Paths want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"/r/new plan.txt"}},
      {"", {"/r/new plan.txt", "/r/old plan.txt"}},
      {"  ", {"/r/new plan.txt", "/r/old plan.txt"}},
      {"custom range", {"/r/new plan.txt", "/r/old plan.txt"}},
  };
  for (const Case& c : cases) {
    SearchRequest r;
    r.description = "plan saved today";
    r.rough_time = c.rough_time;
    EXPECT_EQ(search(db, r, clock), c.want) << c.rough_time.value_or("<none>");
  }
}

TEST(FileSearch, ExplicitBoundsAndUndatedRows) {
  SearchDb db;
  db.add_all({
      {.path = "/r/a.txt", .modified_at = 100},
      {.path = "/r/b.txt", .created_at = 200},
      {.path = "/r/c.txt", .indexed_at = 150},
      {.path = "/r/d.txt", .modified_at = 50, .created_at = 120},
  });
  struct Case {
    std::optional<int64_t> from;
    std::optional<int64_t> to;
    Paths want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {}},  // no bound given: the rough time decides
      {100, std::nullopt, {"/r/a.txt", "/r/b.txt"}},
      {std::nullopt, 100, {"/r/a.txt", "/r/d.txt"}},
      {100, 100, {"/r/a.txt"}},
      {300, 10, {}},
  };
  for (const Case& c : cases) {
    SearchRequest r;
    r.rough_time = "today";
    r.date_from = c.from;
    r.date_to = c.to;
    EXPECT_EQ(search(db, r), c.want);
  }
}

TEST(FileSearch, ExtensionsAndFolderFilter) {
  SearchDb db;
  db.add_all({
      {.path = "/r/Work/a.pdf", .modified_at = 6},
      {.path = "/r/Work/Old/b.docx", .modified_at = 5},
      {.path = "/r/Workshop/c.pdf", .modified_at = 4},
      {.path = "/r/Work/d.PDF.txt", .modified_at = 3},
      {.path = "/r/work/e.pdf", .modified_at = 2},
  });
  SearchRequest r;
  r.extensions = std::vector<std::string>{".PDF", " pdf ", "", "..."};
  r.extension = "Docx";
  EXPECT_EQ(requested_extensions(r), (std::vector<std::string>{"pdf", "docx"}));
  r.folder_path = "/r/Work/";
  EXPECT_EQ(search(db, r), (Paths{"/r/Work/a.pdf", "/r/Work/Old/b.docx"}));
  r.folder_path = " / ";
  EXPECT_EQ(search(db, r),
            (Paths{"/r/Work/a.pdf", "/r/Work/Old/b.docx", "/r/Workshop/c.pdf", "/r/work/e.pdf"}));
}

TEST(FileSearch, ABackslashInAFolderNameIsNoSeparator) {
  SearchDb db;
  db.add_all({
      {.path = "/r/x\\y/in-xy.pdf", .modified_at = 5},
      {.path = "/r/x/in-x.pdf", .modified_at = 4},
      {.path = "/r/x\\/in-x-backslash.pdf", .modified_at = 3},
  });
  struct Case {
    std::string folder;
    Paths want;
  };
  const std::vector<Case> cases = {
      {"/r/x", {"/r/x/in-x.pdf"}},
      {"/r/x/", {"/r/x/in-x.pdf"}},
      {"/r/x\\y", {"/r/x\\y/in-xy.pdf"}},
      {"/r/x\\", {"/r/x\\/in-x-backslash.pdf"}},
  };
  for (const Case& c : cases) {
    SearchRequest r = words("pdf");
    r.folder_path = c.folder;
    EXPECT_EQ(search(db, r), c.want) << c.folder;
    auto recent = query_recent_files(db.conn(), 10, c.folder);
    ASSERT_TRUE(recent.ok());
    EXPECT_EQ(paths_of(*recent), c.want) << c.folder;
  }
}

TEST(FileSearch, NamesBeyondAsciiAreFoundByTheirExactText) {
  // Written as the pass and the watcher write them, from files on disk. The words of a search
  // and the indexed names are lower-cased alike, however a letter lower-cases.
  SearchDb db;
  const std::string root = db.dir().file("files");
  struct Case {
    std::string name;
    std::vector<std::string> queries;
  };
  const std::vector<Case> cases = {
      // A capital I with a dot is a plain i in lower case, as Turkish writes it.
      {"İstanbul gezisi.md", {"İstanbul", "İstanbul gezisi.md", "istanbul", "ISTANBUL GEZISI"}},
      {"izmir.txt", {"İzmir", "İZMİR.TXT", "izmir"}},
      {"Straße am Fluss.txt", {"Straße", "Straße am Fluss.txt", "STRAßE"}},
      {"ΟΔΟΣ ΣΟΦΟΚΛΕΟΥΣ.pdf", {"ΟΔΟΣ", "ΟΔΟΣ ΣΟΦΟΚΛΕΟΥΣ.pdf", "Οδος"}},
      {"Μέσος όρος.ods", {"Μέσος", "Μέσος όρος.ods", "ΜΈΣΟΣ"}},
      {"Filter 50\u212A.csv", {"Filter 50\u212A.csv", "50\u212A", "50k"}},
  };
  for (const Case& c : cases) {
    const std::string path = db.dir().write("files/" + c.name, "x");
    ASSERT_TRUE(index_file(db.conn(), path, root).ok()) << c.name;
  }
  for (const Case& c : cases) {
    for (const std::string& query : c.queries) {
      EXPECT_EQ(search(db, words(query)), Paths{root + "/" + c.name}) << query;
    }
  }
}

TEST(FileSearch, DatabaseFailureIsTheDatabasesMessage) {
  SearchDb db;
  ASSERT_TRUE(db.conn().exec("DROP TABLE files_fts; DROP TABLE files").ok());
  for (const char* keywords : {"report", "q3", ""}) {
    auto hits = run_file_search(db.conn(), words(keywords));
    ASSERT_FALSE(hits.ok());
    EXPECT_NE(hits.error_text().find("no such"), std::string::npos) << hits.error_text();
  }
  auto recent = query_recent_files(db.conn(), 5, std::nullopt);
  ASSERT_FALSE(recent.ok());
  EXPECT_EQ(recent.error_text(), "no such table: files");
}

// `present` and then extensions no file has, `count` in all.
std::vector<std::string> many_extensions(std::vector<std::string> present, size_t count) {
  for (size_t i = present.size(); i < count; ++i) present.push_back("none" + std::to_string(i));
  return present;
}

// The index walk and the direct read must give exactly the rows, in exactly the order, of the
// one plain statement that sorts every match, including around the 20000-row cut.
TEST(FileSearch, FastReadingAgreesWithThePlainStatement) {
  SearchDb db;
  std::mt19937 rng(17);
  const std::vector<std::string> words = {"report", "budget", "plan", "tax", "memo"};
  const std::vector<std::string> exts = {"pdf", "docx", "txt", "PDF", ""};
  std::vector<Row> rows;
  for (int i = 0; i < 32'000; ++i) {
    Row row;
    const std::string& w = words[rng() % words.size()];
    const std::string& e = exts[rng() % exts.size()];
    // The first 27000 rows lie under folders holding "common": more full-text matches than
    // the direct read takes, so that word goes through the index walk.
    row.path = std::string("/r/") + (i < 27'000 ? "common-" : "") + words[rng() % words.size()] +
               "/" + w + std::to_string(i) + (e.empty() ? "" : "." + e);
    // Few distinct times, so that many rows tie on the recency key.
    const int kind = static_cast<int>(rng() % 10);
    if (kind < 7) row.modified_at = static_cast<int64_t>(rng() % 300);
    if (kind >= 5 && kind < 9) row.created_at = static_cast<int64_t>(rng() % 300);
    row.indexed_at = static_cast<int64_t>(rng() % 300);
    rows.push_back(std::move(row));
  }
  db.add_all(rows);
  // Past a handful of extensions the walk reads them with one statement, and a list longer
  // than SQLite's default parameter limit is still one condition of the plain statement.
  const std::vector<std::string> twelve = {"zip", "pdf", "md", "csv", "txt", "x1",
                                           "pdf", "x2",  "x3", "x4",  "x5",  "x6"};
  const std::vector<std::string> many = many_extensions({"docx", "PDF", "txt"}, 40'000);
  struct Case {
    std::vector<std::string> tokens;
    std::vector<std::string> extensions;
    DateWindow window;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{"common"}, twelve, {}},
      {{}, twelve, {100, 200}},
      {{"common"}, many, {}},
      {{"tax"}, many, {50, std::nullopt}},
      {{"common"}, {}, {}},
      {{"common"}, {"pdf", "txt", "pdf"}, {}},
      {{"common"}, {}, {100, 200}},
      {{"common", "report"}, {"docx"}, {std::nullopt, 150}},
      {{"report"}, {}, {}},
      {{"tax"}, {"PDF", ""}, {50, std::nullopt}},
      {{"tax7"}, {}, {}},
      {{}, {"txt", "docx"}, {120, 160}},
      {{}, {}, {299, 299}},
      {{"zzz"}, {}, {}},
      {{"q"}, {"pdf"}, {}},
  };
  for (const Case& c : cases) {
    auto fast = query_matching_files(db.conn(), c.tokens, c.extensions, c.window);
    auto plain =
        detail::query_matching_files_by_statement(db.conn(), c.tokens, c.extensions, c.window);
    ASSERT_TRUE(fast.ok()) << fast.error_text();
    ASSERT_TRUE(plain.ok()) << plain.error_text();
    ASSERT_EQ(fast->size(), plain->size());
    EXPECT_TRUE(*fast == *plain) << "tokens: " << c.tokens.size() << " first token "
                                 << (c.tokens.empty() ? "" : c.tokens[0]);
  }
}

// The full-text table indexes an ASCII path below its root, so words in the root's own text and
// words running from it into the paths below are found from the roots. Whichever way a row is
// indexed (below its root, whole beyond ASCII or outside its root, or by a nested root), the
// database half takes exactly the rows whose lower-cased path holds every word.
TEST(FileSearch, WordsOfARootsOwnTextFindTheFilesBelowIt) {
  SearchDb db("/home/Alice");
  const std::vector<Row> rows = {
      {.path = "/home/Alice/plan.txt", .modified_at = 9},
      {.path = "/home/Alice/Work/Plan 2024.pdf", .modified_at = 8},
      {.path = "/home/Alice/Work/notes.md", .modified_at = 7, .source_root = "/home/Alice/Work"},
      {.path = "/home/Alice/Work/Sub/plan.md", .modified_at = 6, .source_root = "/home/Alice/Work"},
      {.path = "/home/Alice/Été/plan.txt", .modified_at = 5},
      {.path = "/elsewhere/alice plan.txt", .modified_at = 4},
      {.path = "/home/Zoë/notes/plan.txt", .modified_at = 3, .source_root = "/home/Zoë"},
      {.path = "/home/Alicea/plan.txt", .modified_at = 2, .source_root = "/home/Alicea"},
      {.path = "/home/Alice", .modified_at = 1, .source_root = "/"},
      // Words that run on from the root's end past the start the path index is searched by.
      {.path = "/home/Alice/Projects/old.txt", .modified_at = 10},
      {.path = "/home/Alice/ProjectOr.txt", .modified_at = 11},
      // A root whose text ends with two starts of a word ("a" and "a/a" of "a/a/b").
      {.path = "/srv/a/a/b.txt", .modified_at = 12, .source_root = "/srv/a/a"},
      {.path = "/srv/a/a/a/b.txt", .modified_at = 13, .source_root = "/srv/a/a"},
  };
  db.add_all(rows);
  const std::vector<std::vector<std::string>> cases = {
      {"alice"},
      {"home"},
      {"home", "plan"},
      {"ice/wo"},
      {"alice/work/s"},
      {"e/w"},
      {"/home/alice/"},
      {"work"},
      {"lice/"},
      {"e/p"},
      {"ce/plan"},
      {"alice", "notes"},
      {"zoë"},
      {"oë/n"},
      {"me/z"},
      {"elsewhere"},
      {"alicea"},
      {"/home/alice/w"},
      {"rk/sub/p", "md"},
      {"home/alice/été"},
      {"ice/projector"},
      {"e/projects/old"},
      {"ice/proj"},
      {"a/a/b"},
      {"a/a/a/b"},
  };
  for (const auto& tokens : cases) {
    std::set<std::string> held;
    for (const Row& row : rows) {
      const std::string lower = lower_for_search(row.path);
      if (std::all_of(tokens.begin(), tokens.end(),
                      [&](const std::string& t) { return lower.find(t) != std::string::npos; })) {
        held.insert(row.path);
      }
    }
    const std::string label = ::testing::PrintToString(tokens);
    auto fast = query_matching_files(db.conn(), tokens, {}, {});
    auto plain = detail::query_matching_files_by_statement(db.conn(), tokens, {}, {});
    ASSERT_TRUE(fast.ok()) << fast.error_text();
    ASSERT_TRUE(plain.ok()) << plain.error_text();
    const Paths fast_paths = paths_of(*fast);
    const Paths plain_paths = paths_of(*plain);
    EXPECT_EQ(std::set<std::string>(fast_paths.begin(), fast_paths.end()), held) << label;
    EXPECT_EQ(std::set<std::string>(plain_paths.begin(), plain_paths.end()), held) << label;
  }
  // Ranked as ever: both words in the name first, then by the time of the rows whose name
  // holds one of them and whose path, root and all, holds the other.
  EXPECT_EQ(search(db, words("alice plan")),
            (Paths{"/elsewhere/alice plan.txt", "/home/Alice/plan.txt",
                   "/home/Alice/Work/Plan 2024.pdf", "/home/Alice/Work/Sub/plan.md",
                   "/home/Alice/\xC3\x89t\xC3\xA9/plan.txt", "/home/Alicea/plan.txt"}));
}

// The file search as its steps describe it: every candidate row of the folder read, filtered,
// scored and stably sorted.
std::vector<FileRecord> reference_search(Connection& conn, const std::vector<std::string>& tokens,
                                         const std::vector<std::string>& extensions,
                                         const std::optional<std::string>& folder,
                                         const DateWindow& window, size_t limit) {
  auto rows = detail::query_matching_files_by_statement(conn, tokens, extensions, window, folder);
  EXPECT_TRUE(rows.ok());
  std::vector<ScoredHit> hits;
  for (FileRecord& r : retain_search_matches(*rows, extensions, folder, window, tokens)) {
    const int64_t score = score_result(r, tokens, extensions, window);
    hits.push_back(ScoredHit{std::move(r), score});
  }
  std::stable_sort(hits.begin(), hits.end(), search_result_order);
  std::vector<FileRecord> out;
  for (size_t i = 0; i < hits.size() && i < limit; ++i) out.push_back(hits[i].record);
  return out;
}

struct ReferenceCase {
  std::string keywords;
  std::vector<std::string> extensions;
  std::optional<std::string> folder;
  std::optional<int64_t> from;
  int64_t limit;
};

// run_file_search gives, for every case, exactly the hits of reference_search.
void expect_search_agrees_with_reference(SearchDb& db, const std::vector<ReferenceCase>& cases) {
  for (const ReferenceCase& c : cases) {
    SearchRequest r;
    r.keywords = c.keywords;
    r.extensions = c.extensions;
    r.folder_path = c.folder;
    r.date_from = c.from;
    r.limit = c.limit;
    auto got = run_file_search(db.conn(), r);
    ASSERT_TRUE(got.ok()) << got.error_text();
    const DateWindow window{c.from, std::nullopt};
    const std::vector<FileRecord> want =
        reference_search(db.conn(), query_tokens(c.keywords), requested_extensions(r),
                         trim_trailing_separators(c.folder), window, static_cast<size_t>(c.limit));
    EXPECT_EQ(paths_of(*got), paths_of(want)) << "keywords: " << c.keywords;
    EXPECT_EQ(got->size(), want.size()) << "keywords: " << c.keywords;
  }
}

TEST(FileSearch, RankingFromTheIndexAgreesWithScoringEveryRow) {
  SearchDb db;
  std::mt19937 rng(5);
  // Every path holds "archive", some names do too: that word has more full-text matches than
  // the direct read takes, so it goes through the ranking from index entries, with hits by
  // name (known from the index) and by path only (read and tested).
  const std::vector<std::string> words = {"report", "budget", "plan", "tax", "memo", "archive"};
  const std::vector<std::string> exts = {"pdf", "docx", "txt"};
  std::vector<Row> rows;
  for (int i = 0; i < 30'000; ++i) {
    Row row;
    const std::string folder = (i % 3 ? "Work/" : "Home/") + words[rng() % words.size()];
    std::string name = words[rng() % words.size()] + std::to_string(i % 97);
    if (i % 500 == 0) name = words[rng() % words.size()];  // a name equal to a word
    if (i % 7 != 0) name += "." + exts[rng() % exts.size()];
    row.path = "/r/Archive/" + folder + "/" + std::to_string(i) + "/" + name;
    if (rng() % 10 < 8) row.modified_at = static_cast<int64_t>(rng() % 400);
    if (rng() % 10 < 5) row.created_at = static_cast<int64_t>(rng() % 400);
    row.indexed_at = static_cast<int64_t>(rng() % 400);
    rows.push_back(std::move(row));
  }
  db.add_all(rows);
  const std::vector<std::string> many = many_extensions({"docx", "txt", "docx"}, 2'000);
  const std::vector<ReferenceCase> cases = {
      {"report", {}, std::nullopt, std::nullopt, 150},
      {"archive", many, std::nullopt, std::nullopt, 500},
      {"plan", many, "/r/Archive/Work", 100, 300},
      {"", many, std::nullopt, std::nullopt, 200},
      {"plan", {}, "/r/Archive/Work", std::nullopt, 500},
      {"archive", {}, std::nullopt, std::nullopt, 500},
      {"archive", {}, "/r/Archive/Home", std::nullopt, 300},
      {"archive", {"docx", "txt"}, std::nullopt, 50, 500},
      {"archive plan", {}, std::nullopt, std::nullopt, 500},
      {"archive 1", {}, "/r/Archive/Work/memo", std::nullopt, 500},
      {"tax memo", {}, std::nullopt, std::nullopt, 500},
      {"plan", {"pdf", "docx"}, std::nullopt, 100, 500},
      {"", {"txt"}, "/r/Archive/Home", std::nullopt, 40},
      {"", {}, std::nullopt, std::nullopt, 500},
      {"budget 4", {}, std::nullopt, std::nullopt, 500},
      {"work", {}, std::nullopt, 300, 500},
      {"memo", {}, "/r/Archive/Home/tax", std::nullopt, 20},
  };
  expect_search_agrees_with_reference(db, cases);
}

// A folder whose files are all older than the newest 20000 matches elsewhere still shows its
// own files, whether the folder's rows are few enough to read directly or many enough for the
// index walk, with words or without.
TEST(FileSearch, FolderKeepsItsFilesBehindNewerFilesElsewhere) {
  SearchDb db;
  std::vector<Row> rows;
  for (int i = 0; i < 21'000; ++i) {
    rows.push_back(
        {.path = "/r/Downloads/report-" + std::to_string(i) + ".txt", .modified_at = 100'000 + i});
  }
  for (int i = 0; i < 26'000; ++i) {
    rows.push_back({.path = "/r/Pictures/report-" + std::to_string(i) + ".jpg", .modified_at = i});
  }
  for (int i = 0; i < 30; ++i) {
    rows.push_back({.path = "/r/Old/report-" + std::to_string(i) + ".pdf", .modified_at = i});
  }
  // Beside the folder, not in it: a name that begins with the folder's.
  rows.push_back({.path = "/r/Old-copies/report-x.pdf", .modified_at = 50});
  db.add_all(rows);
  struct Case {
    std::string keywords;
    std::string folder;
    size_t want;
    std::string first;
  };
  const std::vector<Case> cases = {
      {"", "/r/Old", 30, "/r/Old/report-29.pdf"},
      {"report", "/r/Old/", 30, "/r/Old/report-29.pdf"},
      {"", "/r/Pictures", 150, "/r/Pictures/report-25999.jpg"},
      {"report", "/r/Pictures", 150, "/r/Pictures/report-25999.jpg"},
      {"re", "/r/Pictures", 150, "/r/Pictures/report-25999.jpg"},
      {"report-1", "/r/Pictures", 150, "/r/Pictures/report-19999.jpg"},
  };
  for (const Case& c : cases) {
    SearchRequest r = words(c.keywords);
    r.folder_path = c.folder;
    r.limit = 150;
    const Paths got = search(db, r);
    ASSERT_EQ(got.size(), c.want) << c.keywords << " in " << c.folder;
    EXPECT_EQ(got.front(), c.first) << c.keywords << " in " << c.folder;
    for (const std::string& path : got) {
      EXPECT_TRUE(path.starts_with(c.folder.back() == '/' ? c.folder : c.folder + "/")) << path;
    }
  }
}

TEST(FileSearch, HitsSettledFromTheNewestRowsAgreeWithScoringEveryRow) {
  SearchDb db;
  std::mt19937 rng(11);
  // Every name holds "item", so that word matches more rows than the candidate cap; names
  // and folders mix letter case and text beyond ASCII, where the full-text table folds case
  // its own way; some rows are undated or have only a creation time.
  const std::vector<std::string> names = {"report", "Report", "REPORTS",  "kiosk", "tax",
                                          "Straße", "Ärger",  "İstanbul", "memo"};
  const std::vector<std::string> folders = {"Work", "Home", "Ärchiv", "Work/Report"};
  const std::vector<std::string> exts = {"pdf", "txt", "PDF"};
  std::vector<Row> rows;
  for (int i = 0; i < 24'000; ++i) {
    Row row;
    const std::string folder = folders[rng() % folders.size()] + "/" + names[rng() % names.size()];
    row.path = "/r/" + folder + "/item-" + names[rng() % names.size()] + "-" + std::to_string(i) +
               "." + exts[rng() % exts.size()];
    const int kind = static_cast<int>(rng() % 20);
    if (kind < 15) row.modified_at = 1'000 + i / 3 - static_cast<int64_t>(rng() % 50);
    if (kind >= 13 && kind < 18) row.created_at = 1'000 + i / 3;
    if (kind == 19) row.modified_at = -static_cast<int64_t>(rng() % 100);
    row.indexed_at = 1'000 + i / 4;
    rows.push_back(std::move(row));
  }
  // Names equal to a word, written in other letter cases or with the Kelvin sign for "k",
  // lie far down the recency order behind many newer names that merely hold the word; each is
  // still among the newest matches, so it ranks first.
  rows.push_back({.path = "/r/Home/kiosk/\xE2\x84\xAAiosk", .modified_at = 3});
  rows.push_back({.path = "/r/Work/misc/REPORT", .modified_at = 2});
  rows.push_back({.path = "/r/Work/misc/Tax", .created_at = 2});
  // The full Unicode lower case of "TAXİ" holds "taxi" but the full-text table does not fold
  // "İ" to "i": those rows are no match for the word, while the ASCII ones are.
  for (int i = 0; i < 40; ++i) {
    rows.push_back({.path = "/r/Work/memo/TAX\xC4\xB0-" + std::to_string(i) + ".txt",
                    .modified_at = 9'100 + i});
    rows.push_back(
        {.path = "/r/Work/memo/Taxi-" + std::to_string(i) + ".txt", .modified_at = 5'000 + i});
  }
  // The newest rows holding "zeta" have only a creation time, so they rank behind the old
  // ones that have a modification time.
  for (int i = 0; i < 30; ++i) {
    rows.push_back({.path = "/r/Home/zeta/zeta-new-" + std::to_string(i), .created_at = 9'500 + i});
    rows.push_back({.path = "/r/Home/zeta/zeta-old-" + std::to_string(i), .modified_at = 100 + i});
  }
  // Undated rows come right behind the newest times, by their indexed_at.
  rows.push_back({.path = "/r/Home/undated/report-memo.txt", .indexed_at = 9'000});
  rows.push_back({.path = "/r/Home/undated/memo", .indexed_at = 8'999});
  db.add_all(rows);

  const std::vector<ReferenceCase> cases = {
      {"report", {}, std::nullopt, std::nullopt, 150},
      {"item", many_extensions({"PDF", "txt"}, 30), std::nullopt, std::nullopt, 300},
      {"kiosk", many_extensions({"pdf", "Txt"}, 12), std::nullopt, std::nullopt, 100},
      {"kiosk", {}, "/r/Home", std::nullopt, 50},
      {"tax", {"pdf", "txt"}, std::nullopt, std::nullopt, 120},
      {"report tax", {}, std::nullopt, std::nullopt, 150},
      {"REPORT", {}, std::nullopt, std::nullopt, 20},
      {"item", {}, std::nullopt, std::nullopt, 500},
      {"item", {}, "/r/Ärchiv", std::nullopt, 200},
      {"item report", {"PDF"}, "/r/Work", 3'000, 100},
      {"memo", {}, std::nullopt, std::nullopt, 10},
      {"straße", {}, std::nullopt, std::nullopt, 50},
      {"ärger item", {}, std::nullopt, std::nullopt, 50},
      {"istanbul", {}, std::nullopt, std::nullopt, 50},
      {"re", {}, std::nullopt, std::nullopt, 100},
      {"", {"txt"}, std::nullopt, std::nullopt, 30},
      {"", {}, "/r/Home", 2'000, 80},
      {"zzz", {}, std::nullopt, std::nullopt, 100},
      {"taxi", {}, std::nullopt, std::nullopt, 30},
      {"zeta", {}, std::nullopt, std::nullopt, 20},
      {"taxi", {}, "/r/Work", std::nullopt, 30},
  };
  expect_search_agrees_with_reference(db, cases);
  // The rows named like the word itself come first.
  auto kiosk = run_file_search(db.conn(), words("kiosk"));
  ASSERT_TRUE(kiosk.ok());
  ASSERT_FALSE(kiosk->empty());
  EXPECT_EQ(kiosk->front().path, "/r/Home/kiosk/\xE2\x84\xAAiosk");
  auto report = run_file_search(db.conn(), words("report"));
  ASSERT_TRUE(report.ok());
  ASSERT_FALSE(report->empty());
  EXPECT_EQ(report->front().path, "/r/Work/misc/REPORT");
}

TEST(FileSearch, DatabaseWithoutTheSearchIndexesGivesTheSameRows) {
  SearchDb db;
  db.add_all({
      {.path = "/r/a/plan.pdf", .modified_at = 30},
      {.path = "/r/b/plan.txt", .created_at = 40},
      {.path = "/r/c/memo.pdf", .modified_at = 20},
      {.path = "/r/d/plan.pdf", .indexed_at = 50},
  });
  struct Case {
    std::vector<std::string> tokens;
    std::vector<std::string> extensions;
    DateWindow window;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}}, {{}, {"pdf"}, {}}, {{"plan"}, {"pdf"}, {}}, {{}, {}, {25, 45}}};
  std::vector<std::vector<FileRecord>> with_indexes;
  for (const Case& c : cases) {
    auto rows = query_matching_files(db.conn(), c.tokens, c.extensions, c.window);
    ASSERT_TRUE(rows.ok()) << rows.error_text();
    with_indexes.push_back(*rows);
  }
  const Paths ranked = search(db, words("plan"));
  EXPECT_EQ(ranked, (Paths{"/r/a/plan.pdf", "/r/d/plan.pdf", "/r/b/plan.txt"}));
  ASSERT_TRUE(db.conn()
                  .exec("DROP INDEX idx_files_recency_name; DROP INDEX "
                        "idx_files_extension_recency_name; DROP INDEX idx_files_name_nocase")
                  .ok());
  EXPECT_EQ(search(db, words("plan")), ranked);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto rows =
        query_matching_files(db.conn(), cases[i].tokens, cases[i].extensions, cases[i].window);
    ASSERT_TRUE(rows.ok()) << rows.error_text();
    EXPECT_EQ(paths_of(*rows), paths_of(with_indexes[i]));
  }
  EXPECT_EQ(paths_of(with_indexes[1]), (Paths{"/r/d/plan.pdf", "/r/a/plan.pdf", "/r/c/memo.pdf"}));
}

TEST(RecentFiles, LimitsAndTheNewestOfAFolder) {
  SearchDb db;
  std::vector<Row> rows;
  // Newest first: position 0 and positions 16 to 19 lie in /r/A, the rest in /r/B, so the
  // files of /r/A beyond the first lie behind 15 newer files elsewhere.
  for (int i = 0; i < 20; ++i) {
    const bool in_a = i == 0 || i >= 16;
    rows.push_back({.path = std::string(in_a ? "/r/A/" : "/r/B/") + "f" + std::to_string(i),
                    .modified_at = 1'000 - i});
  }
  // Beside /r/A, not in it: a name that begins with the folder's.
  rows.push_back({.path = "/r/A-copies/oldest", .modified_at = 1});
  db.add_all(rows);
  struct Case {
    int64_t limit;
    std::optional<std::string> folder;
    size_t want;
  };
  const std::vector<Case> cases = {
      {3, std::nullopt, 3},
      {3, "/r/A", 3},
      {4, "/r/A/", 4},
      {9, " /r/A ", 5},
      {0, std::nullopt, 1},
      {-7, std::nullopt, 1},
      {std::numeric_limits<int64_t>::max(), std::nullopt, 21},
      {std::numeric_limits<int64_t>::max() / 5 + 1, "/r/A", 5},
      {std::numeric_limits<int64_t>::min(), std::nullopt, 1},
  };
  for (const Case& c : cases) {
    auto got = query_recent_files(db.conn(), c.limit, c.folder);
    ASSERT_TRUE(got.ok()) << got.error_text();
    EXPECT_EQ(got->size(), c.want) << c.limit << " " << c.folder.value_or("<none>");
    if (!got->empty()) {
      EXPECT_EQ(got->front().path, "/r/A/f0");
    }
    for (const FileRecord& r : *got) {
      if (c.folder) {
        EXPECT_TRUE(r.path.starts_with("/r/A/")) << r.path;
      }
    }
  }
}

TEST(RecentFiles, OrdersByTheFirstKnownTime) {
  SearchDb db;
  db.add_all({
      {.path = "/r/m", .modified_at = 10, .created_at = 900},
      {.path = "/r/c", .created_at = 30},
      {.path = "/r/i", .indexed_at = 20},
      {.path = "/r/n", .modified_at = 40},
  });
  auto got = query_recent_files(db.conn(), 10, std::nullopt);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(paths_of(*got), (Paths{"/r/n", "/r/c", "/r/i", "/r/m"}));
}

}  // namespace
}  // namespace quillo::index
