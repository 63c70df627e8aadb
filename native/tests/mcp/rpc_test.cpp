#include "mcp/rpc.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/json/writer.h"
#include "mcp/mcp_fixture.h"

namespace quillo::mcp {
namespace {

using testing::McpIndexTest;

class Envelope : public McpIndexTest {};

TEST_F(Envelope, AnswersEachLineWithItsExactLineOrNothing) {
  struct Case {
    std::string line;
    std::string answer;  // empty: no answer at all
  };
  // With the message object itself, 126 arrays make 127 levels and 127 arrays make 128.
  const std::string deep_id(126, '[');
  const std::string too_deep(127, '[');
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
      {R"({"id":{"z":1,"a":[true,"\u00e9\n"]},"method":"ping"})",
       "{\"id\":{\"a\":[true,\"\xC3\xA9\\n\"],\"z\":1},\"jsonrpc\":\"2.0\",\"result\":{}}"},
      {R"(  {"method":"ping","id":2,"jsonrpc":"1.0","extra":[1,2]}  )",
       R"({"id":2,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":3,"method":"ping","method":"nope"})",  // a repeated key keeps its last value
       R"({"error":{"code":-32601,"message":"Unknown method nope"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
       R"({"id":4,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":")" +
           std::string(kServerInstructions) +
           R"(","protocolVersion":"2024-11-05","serverInfo":{"name":"quillo","title":"Quillo","version":"0.2.0"}}})"},
      // Notifications and values that are not objects: nothing.
      {R"({"jsonrpc":"2.0","method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"index_overview"}})", ""},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", ""},
      {"42", ""},
      {R"("ping")", ""},
      {"null", ""},
      {"true", ""},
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
      {R"({"method":"ping","id":)" + deep_id + std::string(126, ']') + "}",
       R"({"id":)" + deep_id + std::string(126, ']') + R"(,"jsonrpc":"2.0","result":{}})"},
      {R"({"method":"ping","id":)" + too_deep + std::string(127, ']') + "}",
       R"({"error":{"code":-32700,"message":"Parse error: recursion limit exceeded at line 1 column 149"},"id":null,"jsonrpc":"2.0"})"},
  };
  for (const Case& c : cases) {
    const std::string expected = c.answer.empty() ? "" : c.answer + "\n";
    EXPECT_EQ(serve(c.line + "\n"), expected) << c.line;
  }
}

TEST_F(Envelope, InitializeNamesTheClientsRevisionOrTheDefault) {
  struct Case {
    const char* params;
    const char* version;
  };
  const Case cases[] = {
      {R"(,"params":{"protocolVersion":"2025-03-26","capabilities":{}})", "2025-03-26"},
      {R"(,"params":{"protocolVersion":""})", ""},
      {R"(,"params":{"protocolVersion":20250618})", "2025-06-18"},
      {R"(,"params":{})", "2025-06-18"},
      {R"(,"params":["2024-11-05"])", "2025-06-18"},
      {"", "2025-06-18"},
  };
  for (const Case& c : cases) {
    const std::string line = std::string(R"({"id":1,"method":"initialize")") + c.params + "}";
    const std::optional<nlohmann::json> answer = handle_rpc_message(conn_, db_path_, line);
    ASSERT_TRUE(answer) << line;
    EXPECT_EQ((*answer)["result"]["protocolVersion"], c.version) << line;
  }
  EXPECT_EQ(std::string(kServerInstructions).size(), 252u);
}

TEST_F(Envelope, ListsTheSevenToolsWithTheirSchemas) {
  const std::string path_tool_schema =
      R"("inputSchema":{"additionalProperties":false,"properties":{"path":{"type":"string"}},)"
      R"("required":["path"],"type":"object"})";
  const std::string folder =
      R"("folder":{"description":"Only look inside this folder (absolute path).","type":"string"})";
  const std::string limit200 = R"("limit":{"maximum":200,"minimum":1,"type":"integer"})";
  const std::string reads = R"({"annotations":{"destructiveHint":false,"readOnlyHint":true},)";
  const std::string acts = R"({"annotations":{"destructiveHint":false,"readOnlyHint":false},)";
  const std::string expected =
      R"({"id":"list","jsonrpc":"2.0","result":{"tools":[)" + reads +
      R"("description":"Find files by words in their name or folder path. Part of a word matches too.",)" +
      R"("inputSchema":{"additionalProperties":false,"properties":{)" +
      R"("changed":{"description":"Only files changed in this window.","enum":["today","yesterday","last week","last month"],"type":"string"},)" +
      R"("extensions":{"description":"Only these types, such as [\"pdf\", \"xlsx\"].","items":{"type":"string"},"type":"array"},)" +
      folder + "," + limit200 + "," +
      R"("query":{"description":"Words to look for, such as \"drainage estimate\".","type":"string"}},)" +
      R"("required":[],"type":"object"},"name":"search_files"},)" + reads +
      R"("description":"Find folders whose name contains all the words, with how many files each holds.",)" +
      R"("inputSchema":{"additionalProperties":false,"properties":{)" + folder + "," + limit200 +
      R"(,"query":{"type":"string"}},"required":["query"],"type":"object"},"name":"search_folders"},)" +
      reads + R"("description":"Files changed most recently.",)" +
      R"("inputSchema":{"additionalProperties":false,"properties":{)" + folder + "," + limit200 +
      R"(},"required":[],"type":"object"},"name":"recent_files"},)" + reads +
      R"("description":"The folders Quillo watches, and how many files it knows about.",)" +
      R"("inputSchema":{"additionalProperties":false,"properties":{},"required":[],"type":"object"},"name":"index_overview"},)" +
      reads +
      R"("description":"Groups of exact copies (same size and same content), biggest waste first. Can take a while on a large index.",)" +
      R"("inputSchema":{"additionalProperties":false,"properties":{"limit":{"maximum":100,"minimum":1,"type":"integer"}},"required":[],"type":"object"},"name":"find_duplicates"},)" +
      acts + R"("description":"Open a file in its usual app on the user's computer.",)" +
      path_tool_schema + R"(,"name":"open_file"},)" + acts +
      R"("description":"Show a file in Finder or File Explorer.",)" + path_tool_schema +
      R"(,"name":"show_in_folder"}]}})";
  EXPECT_EQ(serve(R"({"id":"list","method":"tools/list"})"
                  "\n"),
            expected + "\n");
  // The parameters change nothing.
  EXPECT_EQ(serve(R"({"id":"list","method":"tools/list","params":{"cursor":"x"}})"
                  "\n"),
            expected + "\n");
}

TEST_F(Envelope, ToolResultsCarryTheValueTwiceOrTheFailureWithIsError) {
  struct Case {
    std::string line;
    std::string answer;
  };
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
