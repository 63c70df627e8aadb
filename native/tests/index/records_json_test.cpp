/*
 * Pins down the JSON form of the index's records in both directions: the text written, and what
 * reading accepts or refuses, down to the wording of the error. The writing tests build records in
 * C++ and mostly compare whole strings, so a moved or renamed key fails them. The reading tests
 * parse tables of JSON text and hand each value to a record reader; an empty message means that
 * the text must read. One round trip ties writer and reader together, and the last test nests the
 * file record reader inside a larger record.
 */
#include "lib/index/records_json.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/json/reader.h"

namespace quillo::index {
namespace {

// A text that does not parse is recorded as a failure and becomes JSON null, so the caller carries
// on and may report that null as a second failure. EXPECT is used because gtest's fatal ASSERT
// macros return no value and cannot stand in a function that returns one.
nlohmann::json js(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error_text());
  return v.ok() ? *v : nlohmann::json();
}

// The quotes in path and name make the writer escape, and the unset created_at makes it write
// null. The other values all differ, so two swapped fields would change the text.
FileRecord sample_file() {
  FileRecord r;
  r.id = 42;
  r.path = "/home/u/Docs/report \"final\".pdf";
  r.name = "report \"final\".pdf";
  r.extension = "pdf";
  r.size_bytes = 1234;
  r.created_at = std::nullopt;
  r.modified_at = 1700000000;
  r.indexed_at = 1700000100;
  r.source_root = "/home/u/Docs";
  return r;
}

// The list records here are filled by position, so their braces must follow the order of the
// struct's members. The string out is cleared before each further writer, so that a comparison
// covers that writer's text alone.
TEST(RecordsJson, WritesEveryRecordWithKeysInDeclarationOrder) {
  std::string out;
  file_record_to_json(sample_file(), out);
  EXPECT_EQ(out,
            R"({"id":42,"path":"/home/u/Docs/report \"final\".pdf","name":"report \"final\".pdf",)"
            R"("extension":"pdf","size_bytes":1234,"created_at":null,"modified_at":1700000000,)"
            R"("indexed_at":1700000100,"source_root":"/home/u/Docs"})");

  out.clear();
  scan_roots_to_json({{1, "/a", 10}, {2, "/b", -20}}, out);
  EXPECT_EQ(out, R"([{"id":1,"path":"/a","added_at":10},{"id":2,"path":"/b","added_at":-20}])");

  out.clear();
  folder_records_to_json({{"/a/b", "b", 3, 300, std::nullopt, "/a"}}, out);
  EXPECT_EQ(out, R"([{"path":"/a/b","name":"b","file_count":3,"size_bytes":300,)"
                 R"("latest_modified":null,"source_root":"/a"}])");

  out.clear();
  folder_children_to_json({{"/a/b", "b", 0}, {"/a/c", "c", 2}}, out);
  EXPECT_EQ(out, R"([{"path":"/a/b","name":"b","file_count":0},)"
                 R"({"path":"/a/c","name":"c","file_count":2}])");

  // An empty list still gives an array, not null or an empty text.
  out.clear();
  file_records_to_json({}, out);
  EXPECT_EQ(out, "[]");

  out.clear();
  dashboard_stats_to_json({2, 0, std::nullopt, 0}, out);
  EXPECT_EQ(out,
            R"({"folder_count":2,"file_count":0,"latest_indexed_at":null,"total_size_bytes":0})");
}

// The same status takes two routes with different key orders. The reply is written directly and
// starts with indexing; the event payload is a JSON object whose keys come out sorted, so
// checked_files leads. Both write unset values as null and keep the key.
TEST(RecordsJson, IndexStatusReplyAndEventPayload) {
  IndexStatus idle;
  std::string out;
  index_status_to_json(idle, out);
  EXPECT_EQ(out, R"({"indexing":false,"checked_files":0,"current_folder":null,)"
                 R"("last_completed_at":null,"errors":[]})");
  EXPECT_EQ(json::dump_compact(index_status_event_payload(idle)),
            R"({"checked_files":0,"current_folder":null,"errors":[],"indexing":false,)"
            R"("last_completed_at":null})");

  // The count is the largest unsigned 64-bit value, which a detour through a signed integer or a
  // double would change. The lone byte FF in the second error must come out as U+FFFD (EF BF BD)
  // on both routes.
  IndexStatus busy{true, 18446744073709551615u, "/home/u", 1700000000, {"a", "b\xFF"}};
  out.clear();
  index_status_to_json(busy, out);
  EXPECT_EQ(out,
            "{\"indexing\":true,\"checked_files\":18446744073709551615,"
            "\"current_folder\":\"/home/u\",\"last_completed_at\":1700000000,"
            "\"errors\":[\"a\",\"b\xEF\xBF\xBD\"]}");
  EXPECT_EQ(json::dump_compact(index_status_event_payload(busy)),
            "{\"checked_files\":18446744073709551615,\"current_folder\":\"/home/u\","
            "\"errors\":[\"a\",\"b\xEF\xBF\xBD\"],\"indexing\":true,"
            "\"last_completed_at\":1700000000}");
}

// E9 opens a three-byte sequence in UTF-8, but the n after it cannot continue one. So that single
// byte becomes one U+FFFD and the n is kept. Parsing the output again shows that it is still valid
// JSON.
TEST(RecordsJson, InvalidUtf8FromTheDatabaseIsReplacedWhenWritten) {
  FileRecord r = sample_file();
  r.path = "/home/u/bad\xE9name";
  r.name = "bad\xE9name";
  std::string out;
  file_record_to_json(r, out);
  auto back = json::parse(out);
  ASSERT_TRUE(back.ok()) << back.error_text();
  EXPECT_EQ((*back)["name"], "bad\xEF\xBF\xBDname");
}

TEST(RecordsJson, SearchRequestReading) {
  struct Case {
    std::string json;
    std::string message;  // empty: reads
  };
  // Null counts as absent, and unknown keys are ignored whatever they hold; Keywords is unknown
  // because case matters. A whole number written as 20.0 or 1e2 is still refused as floating
  // point, while 9223372036854775808, one above the signed 64-bit maximum, is an invalid value and
  // not an invalid type. The array form fills fields by position and needs exactly nine elements,
  // although the object form may leave out every key.
  const Case cases[] = {
      {"{}", ""},
      {R"({"keywords":null,"limit":null})", ""},
      {R"({"keywords":"tax","Keywords":5,"selected":true})", ""},
      {R"({"limit":-3})", ""},
      {R"({"extensions":[]})", ""},
      {R"({"limit":20.0})", "invalid type: floating point `20.0`, expected i64"},
      {R"({"limit":1e2})", "invalid type: floating point `100.0`, expected i64"},
      {R"({"limit":"20"})", "invalid type: string \"20\", expected i64"},
      {R"({"date_from":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"extensions":["pdf",7]})", "invalid type: integer `7`, expected a string"},
      {R"({"extensions":"pdf"})", "invalid type: string \"pdf\", expected a sequence"},
      {R"({"folder_path":false})", "invalid type: boolean `false`, expected a string"},
      {"null", "invalid type: null, expected struct SearchRequest"},
      {R"("tax")", "invalid type: string \"tax\", expected struct SearchRequest"},
      {"7", "invalid type: integer `7`, expected struct SearchRequest"},
      {R"(["k",null,null,null,null,null,null,null,5])", ""},
      {R"(["k",null,null,null,null,null,null,null])",
       "invalid length 8, expected struct SearchRequest with 9 elements"},
      {R"(["k",null,null,null,null,null,null,null,5,6])",
       "invalid length 10, expected fewer elements in array"},
  };
  // The ASSERT must come before error_text is read, since a result that reads has no error to
  // compare. It also ends the whole test, so later cases do not run after it fails.
  for (const auto& c : cases) {
    auto r = parse_search_request(js(c.json));
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << c.json << ": " << r.error_text();
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error_text(), c.message) << c.json;
    }
  }
  EXPECT_EQ(*parse_search_request(js("{}")), SearchRequest{});
  EXPECT_EQ(*parse_search_request(js(R"({"keywords":null,"limit":null})")), SearchRequest{});
  // The reader passes a negative limit on as it is; it does not clamp or refuse it.
  auto r = parse_search_request(js(R"({"keywords":"tax","extensions":[],"limit":-3,"x":[]})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->keywords, "tax");
  EXPECT_EQ(r->extensions, std::vector<std::string>{});  // present and empty, not absent
  EXPECT_EQ(r->limit, -3);
  EXPECT_FALSE(r->description.has_value());
}

// The shape of a clean-up suggestion, declared here only to show the file record reader nested
// in a record list, as the suggestion reader uses it.
struct Suggestion {
  std::string id, kind, action, title, reason;
  std::optional<std::string> suggested_name, suggested_folder, warning;
  std::vector<FileRecord> files;
};
// The order of these calls fixes the positions in the array form and decides which missing field
// is named first. The text given to the constructor is the name that errors show after "struct".
// Fields added with text must be present, while opt_text ones may be null or absent.
const json::RecordType<Suggestion> kSuggestion =
    json::RecordType<Suggestion>("CleanupSuggestion")
        .text("id", &Suggestion::id)
        .text("kind", &Suggestion::kind)
        .text("action", &Suggestion::action)
        .text("title", &Suggestion::title)
        .text("reason", &Suggestion::reason)
        .opt_text("suggested_name", &Suggestion::suggested_name)
        .opt_text("suggested_folder", &Suggestion::suggested_folder)
        .opt_text("warning", &Suggestion::warning)
        .record_list("files", &Suggestion::files, file_record_type());

// Leaves out both optional times and adds the unknown key selected, so it reads only if absence
// and extra keys are tolerated.
constexpr const char* kFile =
    R"({"id":1,"path":"/a/x.txt","name":"x.txt","extension":"txt","size_bytes":10,)"
    R"("indexed_at":5,"source_root":"/a","selected":true})";

TEST(RecordsJson, FileRecordReading) {
  struct Case {
    std::string json;
    std::string message;  // empty: reads
  };
  // Holds every required field but size_bytes, without braces, so that each case can add its own
  // size_bytes and optional times.
  const std::string base = R"("id":1,"path":"/a/x","name":"x","extension":"","indexed_at":5,)"
                           R"("source_root":"/a")";
  // A present value of the wrong type is reported ahead of missing fields: an object with only a
  // null id complains of the null, not of the absent path. The times may be null or negative, but
  // not fractional.
  const Case cases[] = {
      {kFile, ""},
      {"{" + base + R"(,"size_bytes":1,"created_at":null,"modified_at":-7})", ""},
      {"{" + base + R"(,"size_bytes":10.0})", "invalid type: floating point `10.0`, expected i64"},
      {"{" + base + R"(,"size_bytes":"10"})", "invalid type: string \"10\", expected i64"},
      {"{" + base + R"(,"size_bytes":1,"created_at":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"id":1,"path":"/a/x","name":"x","extension":"","size_bytes":1,"indexed_at":5})",
       "missing field `source_root`"},
      {R"({"id":null})", "invalid type: null, expected i64"},
      {R"([1,"/a/x","x","",1,null,null,5,"/a"])", ""},
      {R"([1,"/a/x","x","",1,null,null,5])",
       "invalid length 8, expected struct FileRecord with 9 elements"},
      {R"([1,"/a/x","x","",1,null,null,5,"/a",0])",
       "invalid length 10, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct FileRecord"},
  };
  for (const auto& c : cases) {
    auto r = file_record_from_json(js(c.json));
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << c.json << ": " << r.error_text();
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error_text(), c.message) << c.json;
    }
  }
  // Written and read back, the record is unchanged.
  std::string out;
  // This holds only if the escaped quotes are undone and the null created_at comes back as unset,
  // not as zero.
  file_record_to_json(sample_file(), out);
  EXPECT_EQ(*file_record_from_json(js(out)), sample_file());
}

TEST(RecordsJson, SuggestionShapedRecordsReadInKeyOrder) {
  const std::string head = R"("id":"s1","kind":"k","action":"move","title":"t","reason":"r")";
  struct Case {
    std::string json;
    std::string message;  // empty: reads
  };
  // Type errors again win over absence: the case with title 5 also lacks kind, yet only the 5 is
  // reported. Among missing fields the declared order counts, so kind is named before files when
  // both are absent. An error inside a nested file comes out unchanged, with no hint of the list
  // or the index it came from.
  const Case cases[] = {
      {"{" + head + R"(,"files":[)" + kFile + "]}", ""},
      {"{" + head + R"(,"suggested_name":null,"warning":null,"files":[]})", ""},
      {R"({"id":7,"kind":"k","action":"a","title":"t","reason":"r","files":[]})",
       "invalid type: integer `7`, expected a string"},
      {R"({"id":"s","action":"a","title":"t","reason":"r"})", "missing field `kind`"},
      {R"({"kind":"k","action":"a","title":"t","reason":"r","files":[]})", "missing field `id`"},
      {R"({"id":"s","action":"a","title":5,"reason":"r","files":[]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"title":2,"id":1})", "invalid type: integer `1`, expected a string"},
      {"{" + head + R"(,"files":{}})", "invalid type: map, expected a sequence"},
      {"{" + head + R"(,"files":[{"id":1}]})", "missing field `path`"},
      {R"(["s","k","move","t","r",null,null,null,[]])", ""},
      {R"(["s","k","move","t","r",null,null,null])",
       "invalid length 8, expected struct CleanupSuggestion with 9 elements"},
      {R"(["s","k","move","t","r",null,null,null,[],1])",
       "invalid length 10, expected fewer elements in array"},
      {R"("s")", "invalid type: string \"s\", expected struct CleanupSuggestion"},
  };
  for (const auto& c : cases) {
    auto r = kSuggestion.from_value(js(c.json));
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << c.json << ": " << r.error_text();
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error_text(), c.message) << c.json;
    }
  }
  // Beyond reading without error, the nested file must arrive with its values, and keys absent at
  // either level must stay unset.
  auto r = kSuggestion.from_value(js("{" + head + R"(,"files":[)" + kFile + "]}"));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->files.size(), 1u);
  EXPECT_EQ(r->files[0].path, "/a/x.txt");
  EXPECT_FALSE(r->files[0].created_at.has_value());
  EXPECT_FALSE(r->warning.has_value());
}

}  // namespace
}  // namespace quillo::index
