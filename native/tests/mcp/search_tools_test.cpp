// The search tools on a small real index: which files and folders come back, in which order,
// under which limits, and which argument sets fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "mcp/mcp_fixture.h"
#include "mcp/tool_calls.h"

namespace quillo::mcp {
namespace {

using nlohmann::json;
using testing::McpIndexTest;

// Late in the UTC day, so the file that is an hour older, at 21:13:20, still falls on the same
// date.
constexpr int64_t kNow = 1700000000;  // 2023-11-14T22:13:20 UTC
constexpr int64_t kDay = 86400;

// Puts four files of different age into the index and calls the tools directly, without JSON-RPC.
// The tools get their time from clock_, so windows such as today do not depend on the day the
// tests run.
class SearchTools : public McpIndexTest {
 protected:
  // Ages of 1 hour and 2, 40 and 400 days put the files on different sides of the windows and fix
  // their order. The second argument is the content, and its length is the size expected later:
  // pdf and xlsx, 3 and 4 bytes, make the 7 B of the Reports folder.
  SearchTools() : clock_(kNow) {
    services_.clock = &clock_;
    drainage_pdf_ = add_file("Reports/drainage estimate.pdf", "pdf", kNow - 3600);
    budget_ = add_file("Reports/Budget 2025.xlsx", "xlsx", kNow - 2 * kDay);
    old_drainage_ = add_file("Archive/old drainage.txt", "txt", kNow - 40 * kDay);
    notes_ = add_file("notes.txt", "n", kNow - 400 * kDay);
  }

  // 210 files of type "dat", older than the four above, one per second.
  void add_many_files() {
    // Ten more than the highest file limit of 200, so that even a call at the maximum leaves some
    // out.
    for (int i = 0; i < 210; ++i) {
      char name[32];
      // Three digits keep sample-20 from matching more than sample-200 to sample-209; number 20
      // itself is written sample-020.
      std::snprintf(name, sizeof name, "Data/sample-%03d.dat", i);
      add_file(name, "d", kNow - 500 * kDay - i);
    }
  }

  // 35 folders whose names hold "proj", each with one file.
  void add_project_folders() {
    // 35 lies above the default of 20 and below the maximum of 100, so one call can return the
    // full list and others can cut it.
    for (int i = 0; i < 35; ++i) {
      char name[48];
      std::snprintf(name, sizeof name, "Work/proj%02d/plan.txt", i);
      add_file(name, "p", kNow - 600 * kDay - i);
    }
  }

  // Arguments are written as JSON text to allow wrong types as well. The parse check is an EXPECT
  // because ASSERT macros return without a value, which a function with a result cannot do.
  Result<json> call(std::string_view name, const std::string& arguments) {
    Result<json> parsed = quillo::json::parse(arguments);
    EXPECT_TRUE(parsed.ok()) << arguments;
    return call_tool(name, parsed.ok() ? *parsed : json::object(), conn_, db_path_, services_);
  }

  // The `path` of every item under `key`, after checking that `count` matches them.
  static std::vector<std::string> paths(const json& result, const char* key) {
    std::vector<std::string> out;
    for (const json& item : result.at(key)) out.push_back(item.at("path").get<std::string>());
    // The count is of items returned, not of matches: with 210 matches and the default limit it is
    // 25.
    EXPECT_EQ(result.at("count"), out.size());
    return out;
  }

  platform::ManualClock clock_;
  ToolServices services_;
  std::string drainage_pdf_, budget_, old_drainage_, notes_;
};

// A value of the wrong type or a blank text counts as not given, and limit alone is nothing to
// search by. The call must fail rather than list the whole index.
TEST_F(SearchTools, SearchFilesNeedsAQueryExtensionsAFolderOrAWindow) {
  for (const char* arguments :
       {R"({})", R"({"limit":5})", R"({"query":"   "})", R"({"extensions":[1,2]})",
        R"({"extensions":"pdf"})", R"({"folder":""})", R"({"changed":7})",
        R"({"query":null,"folder":[],"changed":"  "})"}) {
    Result<json> outcome = call("search_files", arguments);
    ASSERT_FALSE(outcome.ok()) << arguments;
    EXPECT_EQ(outcome.error_text(), kSearchNeedsSomethingText) << arguments;
  }
}

TEST_F(SearchTools, SearchFilesFindsRanksAndFilters) {
  struct Case {
    std::string arguments;
    std::vector<std::string> paths;
  };
  const std::string archive = root() + "/Archive";
  // Limits below 1 become 1, while 2.5 and the text "1" are no integers and leave the default of
  // 25. In an extension, spaces, the leading dot and letter case do not count, and a 3 among the
  // texts is dropped. Last Week reaches the file of two days ago but not the one of 40 days.
  const Case cases[] = {
      // Both names hold the word; the newer one comes first.
      {R"({"query":"drainage"})", {drainage_pdf_, old_drainage_}},
      {R"({"query":"  DRAINAGE  "})", {drainage_pdf_, old_drainage_}},
      {R"({"query":"drainage","extensions":[" .PDF"]})", {drainage_pdf_}},
      {R"({"query":"zzz-nothing"})", {}},
      // An empty text in the list counts as given and sets no type filter.
      {R"({"extensions":[""]})", {drainage_pdf_, budget_, old_drainage_, notes_}},
      {R"({"extensions":["txt", 3]})", {old_drainage_, notes_}},
      {R"({"changed":"today"})", {drainage_pdf_}},
      {R"({"changed":"TODAY"})", {drainage_pdf_}},
      {R"({"changed":" Last Week "})", {drainage_pdf_, budget_}},
      {R"({"folder":")" + archive + R"("})", {old_drainage_}},
      {R"({"folder":")" + archive + R"(/"})", {old_drainage_}},
      {R"({"query":"drainage","folder":")" + root() + R"(/Reports"})", {drainage_pdf_}},
      {R"({"query":"drainage","limit":1})", {drainage_pdf_}},
      {R"({"query":"drainage","limit":0})", {drainage_pdf_}},
      {R"({"query":"drainage","limit":-5})", {drainage_pdf_}},
      {R"({"query":"drainage","limit":2.5})", {drainage_pdf_, old_drainage_}},
      {R"({"query":"drainage","limit":"1"})", {drainage_pdf_, old_drainage_}},
  };
  for (const Case& c : cases) {
    Result<json> found = call("search_files", c.arguments);
    ASSERT_TRUE(found.ok()) << c.arguments << ": " << found.error_text();
    EXPECT_EQ(paths(*found, "files"), c.paths) << c.arguments;
  }
}

// An unknown window fails even when a query or an extension would be enough for a search, so a
// misspelt word cannot silently drop the filter.
TEST_F(SearchTools, AChangedWindowOutsideTheAdvertisedWordsIsRefused) {
  for (const char* arguments :
       {R"({"changed":"last year"})", R"({"changed":"some day","query":"drainage"})",
        R"({"changed":"this week"})", R"({"changed":"lastweek"})",
        R"({"changed":"today!","extensions":["pdf"]})"}) {
    Result<json> outcome = call("search_files", arguments);
    ASSERT_FALSE(outcome.ok()) << arguments;
    EXPECT_NE(outcome.error_text().find(". Use one of: today, yesterday, last week, last month."),
              std::string::npos)
        << outcome.error_text();
  }
  EXPECT_EQ(call("search_files", R"({"changed":"last year"})").error_text(),
            "Unknown changed window \"last year\". Use one of: today, yesterday, last week, last "
            "month.");
}

TEST_F(SearchTools, SearchFilesGivesFileItems) {
  Result<json> found = call("search_files", R"({"query":"budget"})");
  ASSERT_TRUE(found.ok());
  // The modified time is kNow less two days, cut to the minute: 2023-11-14T22:13:20 becomes
  // 2023-11-12T22:13. The size is that of the content "xlsx", 4 bytes. The note key is absent
  // because nothing more matched.
  EXPECT_EQ(quillo::json::dump_compact(*found),
            R"({"count":1,"files":[{"folder":")" + root() +
                R"(/Reports","modified":"2023-11-12T22:13","name":"Budget 2025.xlsx","path":")" +
                budget_ + R"(","size":"4 B","type":"xlsx"}],"more_matched":false})");
}

TEST_F(SearchTools, FileLimitsDefaultTo25AndStopAt200AndSayWhenMoreMatched) {
  add_many_files();  // 210 of them
  struct Case {
    const char* arguments;
    size_t count;
    const char* note;  // null: nothing more matched
  };
  // 5.0 is a JSON float, so it is not taken as a limit and gives 25, not 5. At 200 the note
  // changes, since a higher limit would no longer help. The sample-20 cases test the edge: ten
  // files match, so limit 10 reports nothing more and limit 9 does.
  const Case cases[] = {
      {R"({"extensions":["dat"]})", 25,
       "More files matched than the 25 shown (limit can be raised to 200)."},
      {R"({"extensions":["dat"],"limit":1000})", 200,
       "More files matched than the 200 shown (200 is the most one call returns)."},
      {R"({"extensions":["dat"],"limit":150})", 150,
       "More files matched than the 150 shown (limit can be raised to 200)."},
      {R"({"extensions":["dat"],"limit":5.0})", 25,
       "More files matched than the 25 shown (limit can be raised to 200)."},
      {R"({"extensions":["dat"],"limit":"10"})", 25,
       "More files matched than the 25 shown (limit can be raised to 200)."},
      {R"({"extensions":["dat"],"limit":0})", 1,
       "More files matched than the 1 shown (limit can be raised to 200)."},
      {R"({"query":"sample-20"})", 10, nullptr},  // sample-200 to sample-209: all of them
      {R"({"query":"sample-20","limit":10})", 10, nullptr},
      {R"({"query":"sample-20","limit":9})", 9,
       "More files matched than the 9 shown (limit can be raised to 200)."},
  };
  for (const Case& c : cases) {
    Result<json> found = call("search_files", c.arguments);
    ASSERT_TRUE(found.ok()) << c.arguments;
    EXPECT_EQ(paths(*found, "files").size(), c.count) << c.arguments;
    EXPECT_EQ((*found)["more_matched"], c.note != nullptr) << c.arguments;
    // The key is looked for first because operator[] on a json that is not const would add the
    // missing key as null.
    EXPECT_EQ(found->contains("note") ? (*found)["note"] : json(nullptr),
              c.note ? json(c.note) : json(nullptr))
        << c.arguments;
  }
}

TEST_F(SearchTools, RecentFilesAreTheNewestFirstWithinTheLimit) {
  add_many_files();
  Result<json> recent = call("recent_files", "{}");
  ASSERT_TRUE(recent.ok()) << recent.error_text();
  const std::vector<std::string> newest = paths(*recent, "files");
  ASSERT_EQ(newest.size(), 20u);
  // The four fixture files, up to 400 days old, come before the samples, which begin at 500 days;
  // sample-000 is the newest of those.
  EXPECT_EQ(std::vector<std::string>(newest.begin(), newest.begin() + 5),
            (std::vector<std::string>{drainage_pdf_, budget_, old_drainage_, notes_,
                                      root() + "/Data/sample-000.dat"}));

  struct Case {
    std::string arguments;
    size_t count;
  };
  EXPECT_EQ((*recent)["more_matched"], true);
  // The index holds 214 files, 4 and 210, so 1000 is cut to 200, and 2.5 gives the default of 20.
  const Case cases[] = {
      {R"({"limit":1000})", 200},
      {R"({"limit":-5})", 1},
      {R"({"limit":2.5})", 20},
      {R"({"folder":")" + root() + R"(/Reports"})", 2},
      {R"({"folder":")" + root() + R"(/reports"})", 0},  // exact text, letter case included
      {R"({"folder":"   ","limit":3})", 3},              // a blank folder is no folder
  };
  for (const Case& c : cases) {
    Result<json> found = call("recent_files", c.arguments);
    ASSERT_TRUE(found.ok()) << c.arguments;
    EXPECT_EQ(paths(*found, "files").size(), c.count) << c.arguments;
  }
}

// Unlike in search_files, a folder alone is not enough here, and a query inside an array counts as
// none.
TEST_F(SearchTools, SearchFoldersNeedsAQuery) {
  for (const std::string& arguments :
       {std::string(R"({})"), std::string(R"({"query":"  ","folder":")") + root() + "\"}",
        std::string(R"({"query":["proj"]})"), std::string(R"({"folder":")") + root() + "\"}"}) {
    Result<json> outcome = call("search_folders", arguments);
    ASSERT_FALSE(outcome.ok()) << arguments;
    EXPECT_EQ(outcome.error_text(), kQueryNeededText);
  }
}

TEST_F(SearchTools, SearchFoldersReturnsUpToItsLimitAndSaysWhenMoreMatched) {
  add_project_folders();
  Result<json> all = call("search_folders", R"({"query":"proj","limit":100})");
  ASSERT_TRUE(all.ok()) << all.error_text();
  const std::vector<std::string> every = paths(*all, "folders");
  EXPECT_EQ(every.size(), 35u);  // all 35 that match, past the folder search's own 30
  EXPECT_EQ((*all)["more_matched"], false);

  struct Case {
    const char* arguments;
    size_t count;
    bool more;
  };
  // 34 and 35 are the two sides of the edge: with 35 matches, limit 34 leaves one out and limit 35
  // none.
  const Case cases[] = {
      {R"({"query":"proj"})", 20, true},
      {R"({"query":"proj","limit":3})", 3, true},
      {R"({"query":"proj","limit":34})", 34, true},
      {R"({"query":"proj","limit":35})", 35, false},
      {R"({"query":"proj","limit":1000})", 35, false},
      {R"({"query":"proj","limit":0})", 1, true},
      {R"({"query":"proj","limit":"5"})", 20, true},
  };
  for (const Case& c : cases) {
    Result<json> found = call("search_folders", c.arguments);
    ASSERT_TRUE(found.ok()) << c.arguments;
    const std::vector<std::string> kept = paths(*found, "folders");
    // A shorter answer must be the start of the full one, in the same order. No count in the table
    // may exceed 35, or the end iterator would run past the vector.
    EXPECT_EQ(kept, std::vector<std::string>(every.begin(), every.begin() + c.count))
        << c.arguments;
    EXPECT_EQ((*found)["more_matched"], c.more) << c.arguments;
  }
  EXPECT_EQ(call("search_folders", R"({"query":"proj","limit":3})")->at("note"),
            "More folders matched than the 3 shown (limit can be raised to 100).");
}

TEST_F(SearchTools, SearchFoldersGivesFolderItems) {
  Result<json> found = call("search_folders", R"({"query":"reports"})");
  ASSERT_TRUE(found.ok()) << found.error_text();
  // The folder's last_changed is the time of its newest file, kNow less an hour, and its size is
  // the sum of both files.
  EXPECT_EQ(quillo::json::dump_compact(*found),
            R"({"count":1,"folders":[{"file_count":2,"last_changed":"2023-11-14T21:13",)"
            R"("name":"Reports","path":")" +
                root() + R"(/Reports","size":"7 B"}],"more_matched":false})");

  // A folder that holds no match gives a success with an empty list, not a failure.
  found = call("search_folders", R"({"query":"reports","folder":"/elsewhere"})");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(quillo::json::dump_compact(*found), R"({"count":0,"folders":[],"more_matched":false})");
}

TEST_F(SearchTools, DatabaseFailuresArePassedOnAsTheirOwnMessage) {
  // The tools are handed this same connection, so they meet the missing table at their next query.
  ASSERT_TRUE(conn_.exec("DROP TABLE files").ok());
  for (const auto& [tool, arguments] : std::vector<std::pair<const char*, const char*>>{
           {"search_files", R"({"query":"drainage"})"},
           {"search_folders", R"({"query":"reports"})"},
           {"recent_files", "{}"}}) {
    Result<json> outcome = call(tool, arguments);
    ASSERT_FALSE(outcome.ok()) << tool;
    EXPECT_NE(outcome.error_text().find("no such table"), std::string::npos)
        << tool << ": " << outcome.error_text();
  }
}

}  // namespace
}  // namespace quillo::mcp
