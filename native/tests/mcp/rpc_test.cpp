/*
 * Feeds JSON-RPC lines to the MCP server and compares the bytes that come back, so message texts,
 * key order and line ends are fixed here. Most tests go through the fixture's serve(), which takes
 * input text and returns the output; the test of initialize calls handle_rpc_message itself
 * because it also reads the session. The revision agreed by initialize is session state that
 * decides whether later batches are accepted, so a batch that should be answered needs an
 * initialize line ahead of it in the same input. Tools that run here see an empty index, hence the
 * counts of 0.
 */
#include "mcp/rpc.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/writer.h"
#include "mcp/mcp_fixture.h"

namespace quillo::mcp {
namespace {

using testing::McpIndexTest;

class Envelope : public McpIndexTest {};

// The id is null because an object, array or boolean id is not echoed. Keys stand in alphabetical
// order, as nlohmann::json sorts them by default, and these literals have to follow that order to
// match.
constexpr char kBadId[] =
    R"({"error":{"code":-32600,"message":"Invalid Request: the id must be a string, a number or null."},"id":null,"jsonrpc":"2.0"})";
constexpr char kNotObject[] =
    R"({"error":{"code":-32600,"message":"Invalid Request: a request must be a JSON object."},"id":null,"jsonrpc":"2.0"})";
// Emptiness is judged before the revision: [] gets this text even with no initialize sent, where a
// batch with a member gets kNoBatches.
constexpr char kEmptyBatch[] =
    R"({"error":{"code":-32600,"message":"Invalid Request: an empty batch holds no request."},"id":null,"jsonrpc":"2.0"})";
// One error object stands for the whole refused batch, so its members get no answers of their own.
constexpr char kNoBatches[] =
    R"({"error":{"code":-32600,"message":"Invalid Request: batches belong to protocol revision 2025-03-26 only; send one message a line."},"id":null,"jsonrpc":"2.0"})";

// Each case is a line sent on its own. An absent id makes a notification, while an id of null is a
// request and is answered. The id is checked before jsonrpc: false with version 1.0 gives kBadId.
// A wrong jsonrpc is refused even when the id is absent, but a missing jsonrpc is accepted. Ids at
// the ends of the signed and unsigned 64-bit ranges must come back digit for digit, which a detour
// through double would spoil.
TEST_F(Envelope, AnswersEachLineWithItsExactLineOrNothing) {
  struct Case {
    std::string line;
    std::string answer;  // empty: no answer at all
  };
  // With the message object itself, 126 arrays make 127 levels and 127 arrays make 128.
  const std::string deep_id(126, '[');
  // Refused at column 149: the text {"method":"ping","id": takes 22 characters, and the 127th
  // bracket, which opens level 128, is character 149. The permitted case puts its arrays in params
  // instead, because an array as the id would be refused as kBadId.
  const std::string too_deep(127, '[');
  // Columns in the parse errors count from 1. In {"id":1,"method":"ping"} x the object takes 24
  // characters, the space is 25 and x is 26. The line with a zero byte is built with its length,
  // 25, since a std::string made from the bare literal would end at that byte. In the initialize
  // case kServerInstructions is pasted in unescaped, so a quote, backslash or line break added to
  // it would break the match.
  const Case cases[] = {
      // The four methods and the id, echoed whatever its type.
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"a-1","method":"ping"})", R"({"id":"a-1","jsonrpc":"2.0","result":{}})"},
      {R"({"id":1.5,"method":"ping"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":-9223372036854775808,"method":"ping"})",
       R"({"id":-9223372036854775808,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":18446744073709551615,"method":"ping"})",
       R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
      {R"(  {"method":"ping","id":2,"jsonrpc":"2.0","extra":[1,2]}  )",
       R"({"id":2,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":3,"method":"ping","method":"nope"})",  // a repeated key keeps its last value
       R"({"error":{"code":-32601,"message":"Unknown method nope"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
       R"({"id":4,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":")" +
           std::string(kServerInstructions) +
           R"(","protocolVersion":"2024-11-05","serverInfo":{"name":"quillo","title":"Quillo","version":"0.2.0"}}})"},
      // Notifications: nothing, and nothing runs.
      {R"({"jsonrpc":"2.0","method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"index_overview"}})", ""},
      // What is no JSON-RPC 2.0 request is refused, with the id only when it can be matched.
      {R"({"id":{"z":1},"method":"ping"})", kBadId},
      {R"({"id":[1],"method":"ping"})", kBadId},
      {R"({"id":true,"method":"ping"})", kBadId},
      {R"({"id":false,"jsonrpc":"1.0","method":"ping"})", kBadId},
      {R"({"id":2,"jsonrpc":"1.0","method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\"."},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":"x","jsonrpc":2,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\"."},"id":"x","jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"1.0","method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\"."},"id":null,"jsonrpc":"2.0"})"},
      {"42", kNotObject},
      {R"("ping")", kNotObject},
      {"null", kNotObject},
      {"true", kNotObject},
      // Batches, before any initialize agreed on the revision that has them.
      {"[]", kEmptyBatch},
      {" [ ] ", kEmptyBatch},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kNoBatches},
      // Unknown methods.
      {R"({"id":5,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"Unknown method Ping"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"id":6})",
       R"({"error":{"code":-32601,"message":"Unknown method "},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":["ping"]})",
       R"({"error":{"code":-32601,"message":"Unknown method "},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":8,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"Unknown method resources/list"},"id":8,"jsonrpc":"2.0"})"},
      // Lines that are not one JSON value.
      {"{",
       R"({"error":{"code":-32700,"message":"Parse error: EOF while parsing an object at line 1 column 1"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"ping"} x)",
       R"({"error":{"code":-32700,"message":"Parse error: trailing characters at line 1 column 26"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"ping",})",
       R"({"error":{"code":-32700,"message":"Parse error: trailing comma at line 1 column 25"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":"\ud800","method":"ping"})",
       R"({"error":{"code":-32700,"message":"Parse error: unexpected end of hex escape at line 1 column 14"},"id":null,"jsonrpc":"2.0"})"},
      {std::string("{\"id\":1,\"method\":\"pi\0ng\"}", 25),
       R"({"error":{"code":-32700,"message":"Parse error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 21"},"id":null,"jsonrpc":"2.0"})"},
      // Nesting is bounded: 127 levels are answered, 128 refused like any malformed line.
      {R"({"method":"ping","id":1,"params":)" + deep_id + std::string(126, ']') + "}",
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"method":"ping","id":)" + too_deep + std::string(127, ']') + "}",
       R"({"error":{"code":-32700,"message":"Parse error: recursion limit exceeded at line 1 column 149"},"id":null,"jsonrpc":"2.0"})"},
  };
  for (const Case& c : cases) {
    // An answer ends in one line feed, but no answer means no output at all: adding the line feed
    // there would demand a blank line.
    const std::string expected = c.answer.empty() ? "" : c.answer + "\n";
    EXPECT_EQ(serve(c.line + "\n"), expected) << c.line;
  }
}

// Calls handle_rpc_message without the line loop, so that the session can be examined next to the
// answer. An unknown revision is no error; it is answered with 2025-11-25.
TEST_F(Envelope, InitializeNamesTheClientsRevisionWhenSpokenElseTheNewest) {
  struct Case {
    const char* params;
    const char* version;
  };
  // The match is on the exact text. A leading space, the number 20250618, an older date and a
  // params array that holds a known revision each fall back to the newest.
  const Case cases[] = {
      {R"(,"params":{"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"(,"params":{"protocolVersion":"2025-03-26","capabilities":{}})", "2025-03-26"},
      {R"(,"params":{"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"(,"params":{"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"(,"params":{"protocolVersion":"2099-01-01"})", "2025-11-25"},
      {R"(,"params":{"protocolVersion":"banana"})", "2025-11-25"},
      {R"(,"params":{"protocolVersion":"2024-10-07"})", "2025-11-25"},
      {R"(,"params":{"protocolVersion":" 2025-06-18"})", "2025-11-25"},
      {R"(,"params":{"protocolVersion":""})", "2025-11-25"},
      {R"(,"params":{"protocolVersion":20250618})", "2025-11-25"},
      {R"(,"params":{})", "2025-11-25"},
      {R"(,"params":["2024-11-05"])", "2025-11-25"},
      {"", "2025-11-25"},
  };
  for (const Case& c : cases) {
    const std::string line = std::string(R"({"id":1,"method":"initialize")") + c.params + "}";
    // A new session for each case, so a revision left over from the case before cannot make this
    // one pass.
    RpcSession session;
    const std::optional<nlohmann::json> answer = handle_rpc_message(session, conn_, db_path_, line);
    ASSERT_TRUE(answer) << line;
    EXPECT_EQ((*answer)["result"]["protocolVersion"], c.version) << line;
    // The session has to hold the revision that was answered, not the one asked for: after
    // 2099-01-01 it is 2025-11-25.
    EXPECT_EQ(session.protocol_version, c.version) << line;
  }
  // Counts bytes, so an edit that changes the length of kServerInstructions needs this number
  // changed as well.
  EXPECT_EQ(std::string(kServerInstructions).size(), 252u);
}

// The main loop sends three lines: initialize, the batch and a single ping. The answer to
// initialize is cut off, and the rest shows how the batch fared and that the server went on after
// it.
TEST_F(Envelope, BatchesAreAnsweredTogetherOnlyUnderTheRevisionThatHasThem) {
  const auto initialize = [](const char* version) {
    return std::string(
               R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")") +
           version + "\"}}\n";
  };
  // Eight members, seven answers: the notification in second place gets none. The member [] is
  // judged as a value that is no object, not as an empty batch, and the tools/call still runs
  // after the refused initialize.
  const std::string batch =
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
      R"({"jsonrpc":"2.0","id":"b","method":"nope"},)"
      R"(7,{"id":{"a":1},"method":"ping"},[],)"
      R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-06-18"}},)"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"index_overview"}}])"
      "\n";
  // Answers stand in the order of the members, in one array on one line. The line breaks inside
  // the text value are JSON escapes, so they do not split that line.
  const std::string answered =
      R"([{"id":1,"jsonrpc":"2.0","result":{}},)"
      R"({"error":{"code":-32601,"message":"Unknown method nope"},"id":"b","jsonrpc":"2.0"},)" +
      std::string(kNotObject) + "," + kBadId + "," + kNotObject + "," +
      R"({"error":{"code":-32600,"message":"Invalid Request: initialize cannot be part of a batch."},"id":2,"jsonrpc":"2.0"},)"
      R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"file_count\": 0,\n  \"last_indexed\": null,\n  \"total_size\": \"0 B\",\n  \"watched_folders\": []\n}","type":"text"}],)"
      R"("structuredContent":{"file_count":0,"last_indexed":null,"total_size":"0 B","watched_folders":[]}}}])";
  const std::string ping_after = R"({"id":9,"method":"ping"})"
                                 "\n";
  const std::string pong = R"({"id":9,"jsonrpc":"2.0","result":{}})"
                           "\n";

  struct Case {
    const char* version;
    std::string answer;  // to the batch
  };
  const Case cases[] = {
      {"2025-03-26", answered + "\n"},
      {"2024-11-05", std::string(kNoBatches) + "\n"},
      {"2025-06-18", std::string(kNoBatches) + "\n"},
      {"2025-11-25", std::string(kNoBatches) + "\n"},
      {"banana", std::string(kNoBatches) + "\n"},
  };
  for (const Case& c : cases) {
    const std::string out = serve(initialize(c.version) + batch + ping_after);
    const size_t first_end = out.find('\n');
    // Without this check a missing line feed could mislead: npos + 1 wraps to 0, and the whole
    // output would be compared as if it followed the first line.
    ASSERT_NE(first_end, std::string::npos) << c.version;
    EXPECT_EQ(out.substr(first_end + 1), c.answer + pong) << c.version;
  }

  // A batch of notifications only is answered by nothing; an empty one is still refused.
  const std::string notes =
      R"([{"jsonrpc":"2.0","method":"notifications/initialized"},{"method":"ping"}])"
      "\n[]\n";
  const std::string out = serve(initialize("2025-03-26") + notes);
  // The refusal of [] comes straight after the initialize answer. A batch with no answers leaves
  // neither an empty array nor a blank line.
  EXPECT_EQ(out.substr(out.find('\n') + 1), std::string(kEmptyBatch) + "\n");

  // A later initialize with another revision takes batches away again.
  const std::string renegotiated = serve(initialize("2025-03-26") + initialize("2025-06-18") +
                                         R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"
                                         "\n");
  // The search starts at size - 2 to pass over the final line feed; it finds the one before the
  // last line, and + 1 steps to the start of that line.
  EXPECT_EQ(renegotiated.substr(renegotiated.rfind('\n', renegotiated.size() - 2) + 1),
            std::string(kNoBatches) + "\n");
}

// Walks the tools/list answer next to a table in the same order, so adding, renaming or moving a
// tool or argument has to be repeated in the table.
TEST_F(Envelope, ListsTheSevenToolsDescribingEveryArgumentWithItsDefaultAndBounds) {
  const std::string answer = serve(R"({"id":"list","method":"tools/list"})"
                                   "\n");
  // The parameters change nothing.
  EXPECT_EQ(serve(R"({"id":"list","method":"tools/list","params":{"cursor":"x"}})"
                  "\n"),
            answer);
  const nlohmann::json tools = nlohmann::json::parse(answer)["result"]["tools"];

  struct Case {
    const char* name;
    std::vector<std::string> properties;
    std::vector<std::string> required;
    bool read_only;
    std::optional<LimitBounds> limit;
    std::vector<std::string> said;  // what the description must tell a model
  };
  const Case cases[] = {
      {"search_files",
       {"changed", "extensions", "folder", "limit", "query"},
       {},
       true,
       LimitBounds{25, 200},
       {"at least one of query, extensions, folder or changed", "more_matched"}},
      {"search_folders",
       {"folder", "limit", "query"},
       {"query"},
       true,
       LimitBounds{20, 100},
       {"more_matched"}},
      {"recent_files", {"folder", "limit"}, {}, true, LimitBounds{20, 200}, {"newest first"}},
      {"index_overview", {}, {}, true, std::nullopt, {}},
      {"find_duplicates", {"limit"}, {}, true, LimitBounds{20, 100}, {"32 KiB or more"}},
      {"open_file", {"path"}, {"path"}, false, std::nullopt, {"shown selected in its folder"}},
      {"show_in_folder", {"path"}, {"path"}, false, std::nullopt, {"file manager"}},
  };
  ASSERT_EQ(tools.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const nlohmann::json& tool = tools[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tool["name"], c.name);
    EXPECT_EQ(tool["annotations"],
              (nlohmann::json{{"destructiveHint", false}, {"readOnlyHint", c.read_only}}));
    const std::string description = tool["description"];
    for (const std::string& words : c.said) {
      EXPECT_NE(description.find(words), std::string::npos) << description;
    }
    // This runs on Linux: no other platform's programs are named.
    for (const char* elsewhere : {"Finder", "Explorer", "Windows", "macOS"}) {
      EXPECT_EQ(description.find(elsewhere), std::string::npos) << description;
    }
    const nlohmann::json& schema = tool["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    // The schema forbids other arguments, yet the call tolerates them: a later test passes x to
    // index_overview and still gets the overview.
    EXPECT_EQ(schema["additionalProperties"], false);
    EXPECT_EQ(schema["required"], nlohmann::json(c.required));
    std::vector<std::string> names;
    for (const auto& [name, property] : schema["properties"].items()) {
      names.push_back(name);
      const std::string text = property.value("description", "");
      EXPECT_GE(text.size(), 20u) << name << " needs a description a model can act on";
    }
    EXPECT_EQ(names, c.properties);
    if (!c.limit) continue;
    const nlohmann::json& limit = schema["properties"]["limit"];
    EXPECT_EQ(limit["type"], "integer");
    EXPECT_EQ(limit["minimum"], 1);
    EXPECT_EQ(limit["default"], c.limit->default_limit);
    EXPECT_EQ(limit["maximum"], c.limit->maximum);
    const std::string said = limit["description"];
    // The prose must agree with the schema's numbers. For search_files, with bounds 25 and 200, it
    // has to contain "25 when left out" and "at most 200".
    EXPECT_NE(said.find(std::to_string(c.limit->default_limit) + " when left out"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("at most " + std::to_string(c.limit->maximum)), std::string::npos) << said;
  }
  // The windows search_files accepts are exactly the ones it advertises, in order.
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["changed"]["enum"],
            (nlohmann::json{"today", "yesterday", "last week", "last month"}));
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["extensions"]["items"],
            (nlohmann::json{{"type", "string"}}));
}

// A success carries the value as indented text and again as structuredContent. A failed tool call
// is an ordinary result with isError and no structuredContent, unlike an unknown method, which is
// a JSON-RPC error with code -32601.
TEST_F(Envelope, ToolResultsCarryTheValueTwiceOrTheFailureWithIsError) {
  struct Case {
    std::string line;
    std::string answer;
  };
  // A name that is missing or no text counts as empty, so the message has nothing between "tool"
  // and the full stop. Names are matched with letter case, so Index_overview is unknown. An
  // argument the tool does not know, such as x, is ignored.
  const Case cases[] = {
      {R"({"id":1,"method":"tools/call","params":{"name":"index_overview","arguments":{"x":1}}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"file_count\": 0,\n  \"last_indexed\": null,\n  \"total_size\": \"0 B\",\n  \"watched_folders\": []\n}","type":"text"}],)"
       R"("structuredContent":{"file_count":0,"last_indexed":null,"total_size":"0 B","watched_folders":[]}}})"},
      {R"({"id":2,"method":"tools/call"})",
       R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool .","type":"text"}],"isError":true}})"},
      {R"({"id":3,"method":"tools/call","params":{"name":"Index_overview"}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool Index_overview.","type":"text"}],"isError":true}})"},
      {R"({"id":4,"method":"tools/call","params":{"name":7,"arguments":[]}})",
       R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool .","type":"text"}],"isError":true}})"},
      // Arguments of another type are an empty object: the overview still runs.
      {R"({"id":5,"method":"tools/call","params":{"name":"index_overview","arguments":"all"}})",
       R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"file_count\": 0,\n  \"last_indexed\": null,\n  \"total_size\": \"0 B\",\n  \"watched_folders\": []\n}","type":"text"}],)"
       R"("structuredContent":{"file_count":0,"last_indexed":null,"total_size":"0 B","watched_folders":[]}}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(serve(c.line + "\n"), c.answer + "\n") << c.line;
}

TEST(RpcErrorResponse, PutsTheErrorBeforeIdAndVersion) {
  EXPECT_EQ(json::dump_compact(rpc_error_response("x", -32601, "Unknown method y")),
            R"({"error":{"code":-32601,"message":"Unknown method y"},"id":"x","jsonrpc":"2.0"})");
}

}  // namespace
}  // namespace quillo::mcp
