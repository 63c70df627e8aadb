#include "lib/index/query_vocabulary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/scoped_time_zone.h"

namespace quillo::index {
namespace {

using Tokens = std::vector<std::string>;

TEST(QueryTokens, SplitLowerTrimAndDropStopWords) {
  struct Case {
    std::string text;
    Tokens want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"   \t\n ", {}},
      {"Files from last week", {}},
      {"The Report.PDF", {"report.pdf"}},
      {"re-port_v2 (notes) q3.", {"re-port_v2", "notes", "q3"}},
      {"x+", {"x"}},
      {"tax tax", {"tax", "tax"}},
      {"!!! ... --", {}},
      {"a i an in on and any the was file from last need that this week files month saved today "
       "opened looking working yesterday",
       {}},
      // Stop words are matched after trimming, on the whole piece only.
      {"(the) theme", {"theme"}},
      // Non-ASCII white space separates: no-break space, ideographic space, line separator.
      {"alpha\xC2\xA0"
       "beta\xE3\x80\x80gamma\xE2\x80\xA8"
       "delta",
       {"alpha", "beta", "gamma", "delta"}},
      // Full lower-casing: capital sigma at a word's end becomes the final sigma; German sharp
      // s capital becomes a small sharp s; the dotted capital I becomes a plain i, as names
      // are lower-cased for searching, not an i and a combining dot.
      {"ΟΔΟΣ", {"οδος"}},
      {"STRASSE Straße", {"strasse", "straße"}},
      {"İstanbul GEZİSİ", {"istanbul", "gezisi"}},
      {"i\xCC\x87x", {"i\xCC\x87x"}},
      // Digits of other scripts are alphanumeric, so they survive the trimming.
      {"«٣٤»", {"٣٤"}},
      // Zero-width space is not White_Space: it stays inside a piece and is trimmed at the ends.
      {"ab\xE2\x80\x8B"
       "cd",
       {"ab\xE2\x80\x8B"
        "cd"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query_tokens(c.text), c.want) << "text: " << c.text;
  }
}

TEST(QueryTokens, InvalidUtf8NeverYieldsInvalidOutput) {
  const Tokens got = query_tokens(
      "ab\xFF"
      "cd \xC3");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0],
            "ab\xEF\xBF\xBD"
            "cd");
}

TEST(QueryTokens, NextTokenWalksAnAlreadyLoweredText) {
  const std::string text = "  alpha, the  beta ";
  size_t pos = 0;
  EXPECT_EQ(next_query_token(text, pos), std::optional<std::string>("alpha"));
  EXPECT_EQ(next_query_token(text, pos), std::optional<std::string>("beta"));
  EXPECT_EQ(next_query_token(text, pos), std::nullopt);
  EXPECT_EQ(pos, text.size());
}

TEST(FtsTerm, QuotesEveryTokenOfThreeOrMoreCharacters) {
  struct Case {
    std::string token;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"q3", std::nullopt},
      {"x", std::nullopt},
      {"abc", "\"abc\""},
      {"re\"port", "\"re\"\"port\""},
      {"a\"\"b", "\"a\"\"\"\"b\""},
      {"near(abc", "\"near(abc\""},
      {"a*b", "\"a*b\""},
      // Three characters counted as scalar values, not bytes: two characters of two bytes each
      // are still too short, three are enough.
      {"éé", std::nullopt},
      {"ééé", "\"ééé\""},
      {std::string("ab\0cd", 5),
       "\"ab\xEF\xBF\xBD"
       "cd\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fts_term(c.token), c.want) << "token: " << c.token;
  }
}

TEST(InferExtensions, GroupsInTableOrderWithoutRepeats) {
  struct Case {
    std::string description;
    Tokens want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"holiday plans", {}},
      {"password list", {"docx", "doc", "pdf"}},
      {"pdf report", {"pdf", "docx", "doc"}},
      {"report pdf", {"pdf", "docx", "doc"}},
      {"the scad model", {"dwg", "dxf"}},
      {"photo of the excel sheet", {"xlsx", "xls", "csv", "jpg", "jpeg", "png"}},
      {"reported drawing", {"dwg", "dxf", "docx", "doc", "pdf"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(infer_extensions(c.description), c.want) << "description: " << c.description;
  }
}

TEST(InferRoughTime, FirstMatchingRowDecides) {
  struct Case {
    std::string description;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"the drainage estimate", std::nullopt},
      {"today or yesterday", "yesterday"},
      {"saved today", "today"},
      {"this week's notes", "last week"},
      {"last week and last month", "last week"},
      {"this month", "last month"},
      {"weekly report", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(infer_rough_time(c.description), c.want) << "description: " << c.description;
  }
}

using quillo::testing::ScopedTimeZone;

// Unix seconds of a UTC calendar time.
int64_t utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<int64_t>(timegm(&tm));
}

TEST(ResolveDateWindow, LocalDaysAcrossDaylightSavingChanges) {
  ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    const char* what;
    int64_t now;
    std::string rough_time;
    DateWindow want;
  };
  // Berlin leaves CET (+1) for CEST (+2) at 2026-03-29 01:00 UTC, and returns at 2026-10-25
  // 01:00 UTC.
  const int64_t spring_midnight = utc(2026, 3, 28, 23, 0, 0);   // 29 March 00:00 CET
  const int64_t next_midnight = utc(2026, 3, 29, 22, 0, 0);     // 30 March 00:00 CEST
  const int64_t autumn_midnight = utc(2026, 10, 24, 22, 0, 0);  // 25 October 00:00 CEST
  const std::vector<Case> cases = {
      {"today on the short day",
       utc(2026, 3, 29, 10, 0, 0),
       "today",
       {spring_midnight, spring_midnight + 86399}},
      {"today after the short day",
       utc(2026, 3, 30, 10, 0, 0),
       "today",
       {next_midnight, next_midnight + 86399}},
      // Yesterday begins exactly one day of seconds before today's midnight, which is 01:00 of
      // the short day's local clock and not its midnight.
      {"yesterday after the short day",
       utc(2026, 3, 30, 10, 0, 0),
       "yesterday",
       {next_midnight - 86400, next_midnight - 1}},
      {"today on the long day, after the change",
       utc(2026, 10, 25, 12, 0, 0),
       "today",
       {autumn_midnight, autumn_midnight + 86399}},
      {"just before local midnight",
       next_midnight - 1,
       "today",
       {spring_midnight, spring_midnight + 86399}},
      {"at local midnight", next_midnight, "today", {next_midnight, next_midnight + 86399}},
      {"last week",
       utc(2026, 3, 30, 10, 0, 0),
       "last week",
       {utc(2026, 3, 30, 10, 0, 0) - 604800, std::nullopt}},
      {"last month",
       utc(2026, 3, 30, 10, 0, 0),
       "last month",
       {utc(2026, 3, 30, 10, 0, 0) - 2592000, std::nullopt}},
      {"blanks and capitals",
       utc(2026, 3, 30, 10, 0, 0),
       " \tToday\xC2\xA0",
       {next_midnight, next_midnight + 86399}},
      {"this week is no rough time", utc(2026, 3, 30, 10, 0, 0), "this week", {}},
      {"custom range", utc(2026, 3, 30, 10, 0, 0), "custom range", {}},
      {"empty", utc(2026, 3, 30, 10, 0, 0), "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_date_window_at(c.rough_time, std::nullopt, std::nullopt, c.now), c.want)
        << c.what;
  }
}

TEST(ResolveDateWindow, MidnightThatTheClocksSkip) {
  // Santiago de Chile moved its clocks from 00:00 to 01:00 on 2022-09-11 (-4 to -3): the day
  // has no midnight and begins at 04:00 UTC. Whatever the library does with the missing hour,
  // the window must start on that date and still span a whole day of seconds.
  ScopedTimeZone zone("America/Santiago");
  const int64_t now = utc(2022, 9, 11, 15, 0, 0);
  const DateWindow today = resolve_date_window_at("today", std::nullopt, std::nullopt, now);
  ASSERT_TRUE(today.from && today.to);
  EXPECT_EQ(*today.from, utc(2022, 9, 11, 4, 0, 0));
  EXPECT_EQ(*today.to - *today.from, 86399);
}

TEST(ResolveDateWindow, ExplicitBoundsWinOverTheRoughTime) {
  ScopedTimeZone zone("UTC");
  const int64_t now = utc(2026, 5, 5, 12, 0, 0);
  EXPECT_EQ(resolve_date_window_at("today", 100, std::nullopt, now), (DateWindow{100, {}}));
  EXPECT_EQ(resolve_date_window_at("today", std::nullopt, 200, now), (DateWindow{{}, 200}));
  EXPECT_EQ(resolve_date_window_at(std::nullopt, 300, 200, now), (DateWindow{300, 200}));
  EXPECT_EQ(resolve_date_window_at(std::nullopt, std::nullopt, std::nullopt, now), DateWindow{});
  EXPECT_EQ(local_day_start_at(3, now), utc(2026, 5, 2, 0, 0, 0));
  EXPECT_EQ(local_day_end_at(0, now), utc(2026, 5, 5, 23, 59, 59));
}

TEST(TrimTrailingSeparators, TrimsBlanksThenSeparators) {
  struct Case {
    std::optional<std::string> folder;
    std::optional<std::string> want;
  };
  // Only "/" separates names here; a backslash is a character of a name like any other.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"  /// ", std::nullopt},
      {" /", std::nullopt},
      {"/home/ann/Work///", "/home/ann/Work"},
      {" /home/ann/Work\\ ", "/home/ann/Work\\"},
      {"/home/x\\y/", "/home/x\\y"},
      {"  //\\ ", "//\\"},
      {"/home/a b", "/home/a b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_trailing_separators(c.folder), c.want) << c.folder.value_or("<none>");
  }
}

TEST(RecordTests, ExtensionMatchesUnderAsciiFolding) {
  EXPECT_TRUE(extension_matches("anything", {}));
  EXPECT_TRUE(extension_matches("PDF", {"pdf"}));
  EXPECT_TRUE(extension_matches("pdf", {"doc", "PDF"}));
  EXPECT_FALSE(extension_matches("pdf", {"pd"}));
  EXPECT_FALSE(extension_matches("", {"pdf"}));
  // Only A to Z fold: a capital E with acute is not its small letter here.
  EXPECT_FALSE(extension_matches("\xC3\x89t", {"\xC3\xA9t"}));
}

FileRecord at_path(std::string path) {
  FileRecord r;
  r.path = std::move(path);
  r.name = r.path.substr(r.path.rfind('/') + 1);
  return r;
}

TEST(RecordTests, InFolderComparesWholeComponentsExactly) {
  struct Case {
    std::string path;
    std::optional<std::string> folder;
    bool want;
  };
  const std::vector<Case> cases = {
      {"/data/Work/a.txt", std::nullopt, true},
      {"/data/Work/a.txt", "/data/Work", true},
      {"/data/Work/a.txt", "/data/Work/", true},
      {"/data/Work/Old/a.txt", "/data/Work//", true},
      {"/data/Workshop/a.txt", "/data/Work", false},
      {"/data/work/a.txt", "/data/Work", false},
      {"/data/a.txt", "/data/Work", false},
      {"/a.txt", "/", true},
      {"/data/a.txt", "/", true},
      {"a.txt", "/data", false},
      // A folder named x\y is no folder y inside x.
      {"/data/x\\y/a.txt", "/data/x", false},
      {"/data/x\\y/a.txt", "/data/x\\y", true},
      {"/data/x\\y/z/a.txt", "/data/x\\y/", true},
      {"/data/x/a.txt", "/data/x\\", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_folder(at_path(c.path), c.folder), c.want)
        << c.path << " in " << c.folder.value_or("<none>");
  }
}

TEST(RecordTests, DateWindowAndRecordDate) {
  struct Case {
    std::optional<int64_t> date;
    DateWindow window;
    bool want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {}, true},
      {std::nullopt, {10, std::nullopt}, false},
      {std::nullopt, {std::nullopt, 10}, false},
      {10, {10, 10}, true},
      {9, {10, 20}, false},
      {21, {10, 20}, false},
      {-5, {std::nullopt, 0}, true},
      {15, {20, 10}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_date_window(c.date, c.window), c.want);
  }
  FileRecord r;
  EXPECT_EQ(record_date(r), std::nullopt);
  r.created_at = 7;
  EXPECT_EQ(record_date(r), 7);
  r.modified_at = 3;
  EXPECT_EQ(record_date(r), 3);
}

TEST(RecordTests, ContainsAllTermsWithinNameOrPath) {
  FileRecord r = at_path("/home/ann/Tax 2023/Receipt.PDF");
  struct Case {
    Tokens tokens;
    bool want;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{"receipt"}, true},
      {{"tax", "2023", "pdf"}, true},
      {{"q3"}, false},
      // The blank between name and path is not part of either.
      {{"pdf/home"}, false},
      {{std::string("re\0ceipt", 8)}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contains_all_terms(r, c.tokens), c.want);
  }
  FileRecord greek = at_path("/docs/ΟΔΟΣ");
  EXPECT_TRUE(contains_all_terms(greek, {"οδος"}));
}

}  // namespace
}  // namespace quillo::index
