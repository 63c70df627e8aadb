/*
 * Checks how the tools read their JSON arguments and what they answer. The argument helpers are
 * run alone on small tables of JSON texts; the ToolCalls tests fill a database through the
 * fixture, call a tool by name and compare its compact JSON or its error text exactly. Failures
 * are brought about by dropping a table or by putting another finder into ToolServices. The last
 * two tests send whole request lines through serve(), which shows how a failed call or a bad text
 * looks to the client.
 */
#include "mcp/tool_calls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "lib/platform/unicode.h"
#include "mcp/mcp_fixture.h"

namespace quillo::mcp {
namespace {

using nlohmann::json;
using testing::McpIndexTest;

// A text that does not parse marks the test as failed but still returns a null value, so the table
// loop that called goes on to its next case.
json parse(const std::string& text) {
  Result<json> value = quillo::json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : json();
}

// Two kinds of bad limit end differently: an integer out of bounds is moved to the nearest bound,
// so -5 gives 1 and 1000 gives 200, while anything that is not a signed 64-bit integer gives the
// default 25. 5.0 and 1e2 count as the second kind although their values are whole, because the
// JSON parser stores them as floating point.
TEST(LimitArgument, TakesOnlyJsonIntegersAndBoundsThem) {
  struct Case {
    const char* arguments;
    int64_t limit;
  };
  const Case cases[] = {
      {R"({})", 25},
      {R"({"limit":10})", 10},
      {R"({"limit":1})", 1},
      {R"({"limit":0})", 1},
      {R"({"limit":-5})", 1},
      {R"({"limit":-9223372036854775808})", 1},
      {R"({"limit":200})", 200},
      {R"({"limit":1000})", 200},
      {R"({"limit":9223372036854775807})", 200},
      {R"({"limit":9223372036854775808})", 25},  // beyond the signed range: the default
      {R"({"limit":2.5})", 25},
      {R"({"limit":5.0})", 25},
      {R"({"limit":1e2})", 25},
      {R"({"limit":"10"})", 25},
      {R"({"limit":null})", 25},
      {R"({"limit":[10]})", 25},
      {R"({"limit":true})", 25},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(limit_argument(parse(c.arguments), 25, 200), c.limit) << c.arguments;
  }
  // The default and the maximum come from the caller: the same 1000 that gave 200 above gives 100
  // here. With a maximum of 1 the range shrinks to a single value.
  EXPECT_EQ(limit_argument(parse(R"({"limit":1000})"), 20, 100), 100);
  EXPECT_EQ(limit_argument(parse(R"({"limit":1})"), 1, 1), 1);
}

// A missing value and an unusable one look the same to the caller: both are nullopt. Only the ends
// are trimmed, so the space inside "drainage estimate" stays, and the key is compared with its
// case, so "Query" does not answer for "query".
TEST(StringArgument, TrimsAndTreatsBlankOrOtherTypesAsMissing) {
  struct Case {
    const char* arguments;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {R"({"query":"drainage"})", "drainage"},
      {R"({"query":"  drainage estimate \t"})", "drainage estimate"},
      {"{\"query\":\"\xE3\x80\x80report\xC2\xA0\"}", "report"},  // Unicode white space
      {R"({"query":"   "})", std::nullopt},
      {R"({"query":""})", std::nullopt},
      {R"({"query":5})", std::nullopt},
      {R"({"query":["a"]})", std::nullopt},
      {R"({"query":null})", std::nullopt},
      {R"({"Query":"a"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(string_argument(parse(c.arguments), "query"), c.value) << c.arguments;
  }
}

// The function gets the list itself, not the object around it. It does no trimming, case folding
// or dropping of empty texts, so " .XLSX " and "" come through and any such clean-up is left to
// the caller. A value that is not an array, even a plain string, gives an empty list and no error.
TEST(StringListArgument, KeepsStringItemsUnchangedAndSkipsTheRest) {
  struct Case {
    const char* items;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {R"(["pdf"," .XLSX ",""])", {"pdf", " .XLSX ", ""}},
      {R"([1,"pdf",null,["doc"],{"a":"b"}])", {"pdf"}},
      {R"([1,2])", {}},
      {R"([])", {}},
      {R"("pdf")", {}},
      {R"({"0":"pdf"})", {}},
      {"null", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(string_list_argument(parse(c.items)), c.texts) << c.items;
}

class ToolCalls : public McpIndexTest {
 protected:
  // Uses the fixture's connection and database path and leaves out the services argument. A test
  // that needs its own finder therefore calls call_tool directly.
  Result<json> call(std::string_view name, const std::string& arguments = "{}") {
    return call_tool(name, parse(arguments), conn_, db_path_);
  }
};

// A case without an error text must succeed and give back the very path it was asked for. The
// other cases keep two failures apart: a path that was given but is not in the index, and no path
// at all.
TEST_F(ToolCalls, IndexedPathMustMatchAnIndexedPathExactly) {
  const std::string path = add_file("Reports/Budget.xlsx", "x", 1700000000);
  std::string upper = path;
  upper.replace(upper.find("Budget"), 6, "BUDGET");
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {path, std::nullopt},
      {upper, kPathNotIndexedText},
      {path + "/", kPathNotIndexedText},
      {root() + "/Reports", kPathNotIndexedText},  // a folder is not an indexed file
      {"/nowhere/else.txt", kPathNotIndexedText},
      {std::nullopt, kPathNeededText},
  };
  for (const Case& c : cases) {
    Result<std::string> found = indexed_path_argument(conn_, c.path);
    if (c.error) {
      ASSERT_FALSE(found.ok()) << c.path.value_or("(none)");
      EXPECT_EQ(found.error_text(), *c.error);
    } else {
      ASSERT_TRUE(found.ok()) << found.error_text();
      EXPECT_EQ(*found, *c.path);
    }
  }
}

// A query that fails must not be mistaken for a query that finds nothing: the caller gets SQLite's
// own message, not the text for a path that is not indexed.
TEST_F(ToolCalls, AFailingLookupGivesTheDatabaseMessage) {
  ASSERT_TRUE(conn_.exec("DROP TABLE files").ok());
  Result<std::string> found = indexed_path_argument(conn_, std::string("/a"));
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error_text(), "no such table: files");
}

// Tool names are matched exactly, without trimming or case folding. The name goes into the message
// unchanged, so the second space in "Unknown tool  index_overview." is the leading space of the
// name itself.
TEST_F(ToolCalls, UnknownToolsFailWithTheirNameAsGiven) {
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"", "Unknown tool ."},
      {"Search_files", "Unknown tool Search_files."},
      {" index_overview", "Unknown tool  index_overview."},
      {"search", "Unknown tool search."},
      {"tools/list", "Unknown tool tools/list."},
  };
  for (const Case& c : cases) {
    Result<json> outcome = call(c.name);
    ASSERT_FALSE(outcome.ok()) << c.name;
    EXPECT_EQ(outcome.error_text(), c.message);
  }
}

// The sizes add up to 5 + 2048 = 2053 bytes, which is 2.005 KB and is written as "2.0 KB". The
// root added at 20 comes before the one added at 10. The limit and folder passed here do not
// change the answer.
TEST_F(ToolCalls, IndexOverviewCountsTheIndexAndListsTheNewestRootFirst) {
  add_file("a.txt", "12345", 1700000000);
  add_file("Reports/b.pdf", std::string(2048, 'x'), 1600000000);
  ASSERT_TRUE(index::insert_scan_root(conn_, "/older/root", 10).ok());
  ASSERT_TRUE(index::insert_scan_root(conn_, root(), 20).ok());
  // A fixed time makes last_indexed predictable: 1700000100 is 22:15:00 UTC. It differs from the
  // times given to add_file, the later of which would read 22:13.
  ASSERT_TRUE(conn_.exec("UPDATE files SET indexed_at = 1700000100").ok());
  Result<json> overview = call("index_overview", R"({"limit":3,"folder":"/x"})");
  ASSERT_TRUE(overview.ok()) << overview.error_text();
  EXPECT_EQ(quillo::json::dump_compact(*overview),
            R"({"file_count":2,"last_indexed":"2023-11-14T22:15","total_size":"2.0 KB",)"
            R"("watched_folders":[")" +
                root() + R"(","/older/root"]})");

  // The files table is still intact, but one failing query fails the whole call; no partial
  // overview is returned.
  ASSERT_TRUE(conn_.exec("DROP TABLE scan_roots").ok());
  overview = call("index_overview");
  ASSERT_FALSE(overview.ok());
  EXPECT_EQ(overview.error_text(), "no such table: scan_roots");
}

// Groups are ordered by wasted bytes, not by file size. Three copies of 40000 bytes waste two of
// them, 80000 bytes or 78.1 KB, and so come before two copies of 70000 bytes, which waste 70000 or
// 68.4 KB. Within a group the expected order runs from the latest time given to add_file to the
// earliest.
TEST_F(ToolCalls, FindDuplicatesReportsGroupsOfRealCopiesBiggestWasteFirst) {
  const std::string same(40000, 'a');
  const std::string a = add_file("Reports/a.bin", same, 1700000300);
  const std::string b = add_file("Backup/a copy.bin", same, 1700000200);
  const std::string c = add_file("Old/a again.bin", same, 1700000100);
  add_file("Other/b.bin", std::string(40000, 'b'), 1700000000);  // same size, other content
  const std::string big(70000, 'z');
  const std::string d = add_file("big.bin", big, 1600000000);
  const std::string e = add_file("Backup/big.bin", big, 1500000000);

  Result<json> found = call("find_duplicates");
  ASSERT_TRUE(found.ok()) << found.error_text();
  EXPECT_EQ(quillo::json::dump_compact(*found),
            R"({"groups":[{"copies":[")" + a + R"(",")" + b + R"(",")" + c +
                R"("],"size":"39.1 KB","wasted":"78.1 KB"},)" + R"({"copies":[")" + d + R"(",")" +
                e + R"("],"size":"68.4 KB","wasted":"68.4 KB"}],"more_matched":false})");

  // Two groups exist, so a limit of 1 hides one and adds the note, while a limit of 2 is filled
  // exactly and must not claim that more matched.
  found = call("find_duplicates", R"({"limit":1})");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)["groups"].size(), 1u);
  EXPECT_EQ((*found)["groups"][0]["copies"][0], a);
  EXPECT_EQ((*found)["more_matched"], true);
  EXPECT_EQ((*found)["note"], "More groups matched than the 1 shown (limit can be raised to 100).");
  found = call("find_duplicates", R"({"limit":2})");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)["more_matched"], false);

  // No group at all is an empty list, not a failure.
  ASSERT_TRUE(conn_.exec("DELETE FROM files").ok());
  found = call("find_duplicates");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(quillo::json::dump_compact(*found), R"({"groups":[],"more_matched":false})");
}

// With a default of 20 and a maximum of 100, the recorded values follow from the bounded limit
// plus one: no limit gives 21, 0 and -5 become 1 and give 2, 7 gives 8, 1000 becomes 100 and gives
// 101. The values 2.5 and "10" are not integers and give 21 like a missing limit.
TEST_F(ToolCalls, FindDuplicatesPassesItsBoundedLimitAndTheFindersFailure) {
  std::vector<uint64_t> limits;
  ToolServices services;
  services.find_duplicates =
      [&](const std::string& db_path,
          uint64_t limit) -> Result<std::vector<duplicates::DuplicateGroup>> {
    EXPECT_EQ(db_path, db_path_);
    // Recorded before the failure is returned, so one stub checks both the limit passed in and the
    // error text passed out.
    limits.push_back(limit);
    return make_error("disk I/O error");
  };
  for (const char* arguments : {R"({})", R"({"limit":0})", R"({"limit":-5})", R"({"limit":7})",
                                R"({"limit":1000})", R"({"limit":2.5})", R"({"limit":"10"})"}) {
    Result<json> outcome =
        call_tool("find_duplicates", parse(arguments), conn_, db_path_, services);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error_text(), "disk I/O error");
  }
  // One more than the bounded limit is asked for, to tell whether more matched.
  EXPECT_EQ(limits, (std::vector<uint64_t>{21, 2, 2, 8, 101, 21, 21}));
}

// A tool that throws must end as a failed call, and the server must go on to the next line.
TEST_F(ToolCalls, AnExceptionInsideAToolBecomesAFailedCall) {
  ToolServices services;
  services.find_duplicates = [](const std::string&,
                                uint64_t) -> Result<std::vector<duplicates::DuplicateGroup>> {
    throw std::runtime_error("hash table exhausted");
  };
  // The failure is a normal result with isError set and the exception's what() as its text, not a
  // JSON-RPC error object. The answer to the ping shows that the loop went on. The first request
  // has no arguments member and still reaches the finder.
  EXPECT_EQ(
      serve(R"({"id":1,"method":"tools/call","params":{"name":"find_duplicates"}})"
            "\n"
            R"({"id":2,"method":"ping"})"
            "\n",
            services),
      R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"hash table exhausted","type":"text"}],"isError":true}})"
      "\n"
      R"({"id":2,"jsonrpc":"2.0","result":{}})"
      "\n");
}

// Texts in the database that are not UTF-8 (written by something other than this program)
// must never reach the wire as invalid JSON.
TEST_F(ToolCalls, TextsThatAreNotUtf8NeverBreakTheAnswer) {
  // The cast stores the bytes as TEXT without checking them; the byte FF cannot occur in UTF-8.
  ASSERT_TRUE(conn_
                  .exec("INSERT INTO scan_roots (path, added_at) VALUES "
                        "(CAST(X'2F686F6D652FFF6E6E' AS TEXT), 1)")
                  .ok());
  const std::string answer =
      serve(R"({"id":1,"method":"tools/call","params":{"name":"index_overview"}})"
            "\n");
  // Needed before the next check, because an empty answer would also count as valid UTF-8.
  ASSERT_FALSE(answer.empty());
  EXPECT_TRUE(platform::is_valid_utf8(answer)) << answer;
  Result<json> parsed = quillo::json::parse(answer);
  ASSERT_TRUE(parsed.ok()) << parsed.error_text();
  EXPECT_EQ((*parsed)["id"], 1);
}

}  // namespace
}  // namespace quillo::mcp
