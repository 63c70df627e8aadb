/*
 * Checks how index records become the JSON that the assistant receives. Records are filled in by
 * hand, passed to the result builders and mostly compared as compact text, so a changed key, key
 * order or number format fails a test. No database is involved. Times are written in the local
 * zone, so tests whose results contain times use a fixture that pins it to UTC.
 */
#include "mcp/results.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/json/writer.h"
#include "lib/platform/unicode.h"
#include "mcp/mcp_fixture.h"

namespace quillo::mcp {
namespace {

// Result values are compared as the compact text they go out as, so key order counts too.
std::string wire(const nlohmann::json& value) { return json::dump_compact(value); }

// The member is built before each test body and destroyed after it, so the zone holds for exactly
// one test.
class ResultsInUtc : public ::testing::Test {
 private:
  testing::ScopedTimeZone tz_{"UTC0"};
};

// No value and an empty string mean different things: "/" has no parent at all, while a bare
// "notes.txt" has a parent with no text. Separators at the end are dropped first, so
// "/home/ann/Reports/" gives "/home/ann", but doubled ones further up stay as they are.
TEST(ParentFolderText, DropsTheLastComponentAndKeepsTheRootSeparator) {
  struct Case {
    const char* path;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"/home/ann/notes.txt", "/home/ann"},
      {"/notes.txt", "/"},
      {"/home/ann/Reports/", "/home/ann"},
      {"/home//ann//notes.txt", "/home//ann"},
      {"//notes.txt", "/"},
      {"/", std::nullopt},
      {"///", std::nullopt},
      {"", std::nullopt},
      {"notes.txt", ""},
      {"a/b", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(parent_folder_text(c.path), c.folder) << c.path;
}

// The id, the creation and indexing times and the source root are filled in so that their absence
// from the output means something. The size is 1536 / 1024 = 1.5 KB, and the time is cut to
// minutes.
TEST_F(ResultsInUtc, FileItemCarriesOnlyTheAssistantFieldsInKeyOrder) {
  index::FileRecord record;
  record.id = 7;
  record.path = "/home/ann/Reports/drainage estimate.pdf";
  record.name = "drainage estimate.pdf";
  record.extension = "pdf";
  record.size_bytes = 1536;
  record.created_at = 1;
  record.modified_at = 1700000000;
  record.indexed_at = 1700000100;
  record.source_root = "/home/ann";
  EXPECT_EQ(wire(file_result_item(record)),
            R"({"folder":"/home/ann/Reports","modified":"2023-11-14T22:13",)"
            R"("name":"drainage estimate.pdf","path":"/home/ann/Reports/drainage estimate.pdf",)"
            R"("size":"1.5 KB","type":"pdf"})");

  // The record is reused with a file directly under the root: its folder is "/", an unknown time
  // becomes null, and a missing extension stays an empty string.
  record.path = "/README";
  record.name = "README";
  record.extension = "";
  record.size_bytes = 12;
  record.modified_at.reset();
  EXPECT_EQ(wire(file_result_item(record)),
            R"({"folder":"/","modified":null,"name":"README","path":"/README","size":"12 B",)"
            R"("type":""})");

  record.modified_at = std::numeric_limits<int64_t>::max();  // present but off the calendar
  EXPECT_EQ(file_result_item(record)["modified"], "");
}

// FF can never occur in UTF-8, and C3 needs a continuation byte but is followed by "p". Each bad
// byte alone becomes U+FFFD (EF BF BD) and the letters after it survive.
TEST_F(ResultsInUtc, BytesThatAreNotUtf8AreReplacedOnTheWire) {
  index::FileRecord record;
  record.path = "/home/\xFFnn/r\xC3port.txt";
  record.name = "r\xC3port.txt";
  record.extension = "txt";
  const std::string text = wire(file_result_item(record));
  EXPECT_TRUE(platform::is_valid_utf8(text)) << text;
  EXPECT_EQ(text,
            "{\"folder\":\"/home/\xEF\xBF\xBDnn\",\"modified\":null,"
            "\"name\":\"r\xEF\xBF\xBDport.txt\",\"path\":\"/home/\xEF\xBF\xBDnn/"
            "r\xEF\xBF\xBDport.txt\",\"size\":\"0 B\",\"type\":\"txt\"}");
}

// A list longer than its limit is the sign that more matched; the surplus records are dropped, not
// shown. Three records with a limit of 2 give two files and a note, while two records with a limit
// of 2 give no note.
TEST_F(ResultsInUtc, FileListKeepsItsLimitAndSaysWhenMoreMatched) {
  EXPECT_EQ(wire(file_list_result({}, {25, 200})),
            R"({"count":0,"files":[],"more_matched":false})");
  index::FileRecord a;
  a.path = "/d/a.txt";
  a.name = "a.txt";
  a.extension = "txt";
  index::FileRecord b = a;
  b.path = "/d/b.txt";
  b.name = "b.txt";
  index::FileRecord c = a;
  c.path = "/d/c.txt";
  struct Case {
    std::vector<index::FileRecord> records;
    // The limit for this call, then the highest limit a call may ask for; when both are equal, the
    // note no longer suggests raising it.
    ListCut cut;
    std::vector<std::string> paths;
    const char* note;  // null: none, and more_matched false
  };
  const Case cases[] = {
      {{a, b}, {2, 200}, {"/d/a.txt", "/d/b.txt"}, nullptr},
      {{a, b}, {5, 200}, {"/d/a.txt", "/d/b.txt"}, nullptr},
      {{a, b, c},
       {2, 200},
       {"/d/a.txt", "/d/b.txt"},
       "More files matched than the 2 shown (limit can be raised to 200)."},
      {{a, b, c},
       {2, 2},
       {"/d/a.txt", "/d/b.txt"},
       "More files matched than the 2 shown (2 is the most one call returns)."},
      {{a, b},
       {1, 200},
       {"/d/a.txt"},
       "More files matched than the 1 shown (limit can be raised to 200)."},
  };
  for (const Case& k : cases) {
    const nlohmann::json list = file_list_result(k.records, k.cut);
    std::vector<std::string> paths;
    for (const auto& item : list["files"]) paths.push_back(item["path"]);
    EXPECT_EQ(paths, k.paths) << k.cut.limit;
    // The count is of the files listed, not of all that matched.
    EXPECT_EQ(list["count"], k.paths.size());
    EXPECT_EQ(list["more_matched"], k.note != nullptr);
    // The note is left out rather than set to null, and a constant JSON object must not be indexed
    // with a key it lacks, so its presence is tested first.
    EXPECT_EQ(list.contains("note") ? list["note"] : nlohmann::json(nullptr),
              k.note ? nlohmann::json(k.note) : nlohmann::json(nullptr));
  }
}

// A last change of 0 is a real time, the start of 1970, and must not be taken for a missing one;
// only an absent value gives null.
TEST_F(ResultsInUtc, FolderItemCarriesCountSizeAndLastChange) {
  index::FolderRecord record{"/home/ann/Reports", "Reports", 3, 1048576, 0, "/home/ann"};
  EXPECT_EQ(wire(folder_result_item(record)),
            R"({"file_count":3,"last_changed":"1970-01-01T00:00","name":"Reports",)"
            R"("path":"/home/ann/Reports","size":"1.0 MB"})");
  record.latest_modified.reset();
  EXPECT_EQ(folder_result_item(record)["last_changed"], nullptr);
}

// The copy under "/a" stays last, so the group's own order is kept and paths are not sorted. The
// wasted size is passed in as 3072, two surplus copies of 1536 bytes.
TEST(DuplicateResultItem, ListsTheCopiesInTheGroupsOrderWithSizeTexts) {
  duplicates::DuplicateGroup group;
  group.id = "dup-1536-9";
  group.size_bytes = 1536;
  group.wasted_bytes = 3072;
  for (const char* path : {"/d/new.bin", "/d/old.bin", "/a/older.bin"}) {
    index::FileRecord file;
    file.path = path;
    group.files.push_back(file);
  }
  EXPECT_EQ(wire(duplicate_result_item(group)),
            R"({"copies":["/d/new.bin","/d/old.bin","/a/older.bin"],"size":"1.5 KB",)"
            R"("wasted":"3.0 KB"})");
}

// An empty index reports null for the last indexing, not a date in 1970. In the filled one 86400
// seconds is exactly one day, and the folders keep the order given, where sorting by path would
// put "/home/ann" first.
TEST_F(ResultsInUtc, IndexOverviewOfAnEmptyAndAFilledIndex) {
  EXPECT_EQ(wire(index_overview_result({}, {})),
            R"({"file_count":0,"last_indexed":null,"total_size":"0 B","watched_folders":[]})");
  const index::DashboardStats stats{2, 40, 86400, 2048};
  const std::vector<index::ScanRoot> roots = {{2, "/home/ann/Work", 20}, {1, "/home/ann", 10}};
  EXPECT_EQ(wire(index_overview_result(stats, roots)),
            R"({"file_count":40,"last_indexed":"1970-01-02T00:00","total_size":"2.0 KB",)"
            R"("watched_folders":["/home/ann/Work","/home/ann"]})");
}

}  // namespace
}  // namespace quillo::mcp
