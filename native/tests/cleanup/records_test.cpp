// The clean-up records' JSON forms: what the page receives and hands back.
#include "lib/cleanup/records.h"

#include <gtest/gtest.h>

#include "lib/cleanup/rules.h"
#include "lib/index/records_json.h"

namespace quillo::cleanup {
namespace {

using nlohmann::json;

// The name is the text after the last slash. A path without a slash makes rfind return npos, and
// npos + 1 wraps to 0, so the whole path becomes the name. created_at stays unset, which is how
// the tests below get a null in the written text.
index::FileRecord file(int64_t id, std::string path) {
  index::FileRecord f;
  f.id = id;
  f.path = path;
  f.name = path.substr(path.rfind('/') + 1);
  f.extension = "txt";
  f.size_bytes = 10;
  f.modified_at = 1'700'000'000;
  f.indexed_at = 1'700'000'100;
  f.source_root = "/root";
  return f;
}

// A suggestion with its required members and one file record. suggested_name, suggested_folder and
// warning are left out on purpose: cases either add them as null or rely on their absence. It
// parses afresh on each call, so a caller may change its copy freely.
json base_object() {
  return json::parse(R"({"id":"s","kind":"k","action":"move","title":"t","reason":"r",
    "files":[{"id":1,"path":"/root/a.txt","name":"a.txt","extension":"txt","size_bytes":10,
    "created_at":null,"modified_at":5,"indexed_at":6,"source_root":"/root"}]})");
}

// Compares raw text because a parsed nlohmann object sorts its keys, which would hide a change in
// the order written. The unset optionals must appear as null rather than be dropped.
TEST(CleanupSuggestionJson, WritesEveryKeyInDeclarationOrder) {
  CleanupSuggestion s;
  s.id = "revision-budget report";
  s.kind = "Similar files";
  s.action = "move";
  s.title = "Review \"x\"";
  s.reason = "r";
  s.suggested_folder = "/root";
  // The backslash belongs to the file name, since file() splits at slashes alone. It must
  // therefore come out escaped in both path and name.
  s.files = {file(3, "/root/a\\b.txt")};
  std::string out;
  cleanup_suggestion_to_json(s, out);
  EXPECT_EQ(out,
            "{\"id\":\"revision-budget report\",\"kind\":\"Similar files\",\"action\":\"move\","
            "\"title\":\"Review \\\"x\\\"\",\"reason\":\"r\",\"suggested_name\":null,"
            "\"suggested_folder\":\"/root\",\"warning\":null,\"files\":[{\"id\":3,"
            "\"path\":\"/root/a\\\\b.txt\",\"name\":\"a\\\\b.txt\",\"extension\":\"txt\","
            "\"size_bytes\":10,\"created_at\":null,\"modified_at\":1700000000,"
            "\"indexed_at\":1700000100,\"source_root\":\"/root\"}]}");
}

// Feeds the reader with what the rules really produce, so that a field written in one form and
// read in another shows up as an unequal struct.
TEST(CleanupSuggestionJson, WhatTheRulesWriteReadsBackUnchanged) {
  std::vector<index::FileRecord> candidates = {file(1, "/root/report final.docx"),
                                               file(2, "/root/report (copy).docx")};
  // With no modification time and a creation time of 3, this record puts a null modified_at
  // through the round trip and also counts as stale.
  candidates[1].modified_at.reset();
  candidates[1].created_at = 3;
  candidates.push_back(file(3, "/root/big.iso"));
  // Exactly the threshold, which already counts as large. The list then holds three entries: the
  // two report files as a revision group, the stale files and the large files.
  candidates.back().size_bytes = kLargeFileBytes;
  const auto list = rule_based_suggestions(candidates, 8, 1'800'000'000);
  ASSERT_EQ(list.size(), 3u);
  for (const CleanupSuggestion& s : list) {
    std::string out;
    cleanup_suggestion_to_json(s, out);
    auto back = cleanup_suggestion_from_json(json::parse(out));
    // Stops here on a failed read, because the next line dereferences the result.
    ASSERT_TRUE(back.ok()) << back.error_text();
    EXPECT_EQ(*back, s) << out;
  }
}

// Pins the reader's exact messages, including which of several mistakes is reported first. A case
// with an empty error must read successfully.
TEST(CleanupSuggestionJson, ReadsObjectsAndArraysWithTheReadersMessages) {
  struct Case {
    std::string name;
    json value;
    std::string error;  // empty: reads
  };
  // Applies one change to a fresh base object, so the cases do not affect one another.
  auto with = [](std::function<void(json&)> change) {
    json v = base_object();
    change(v);
    return v;
  };
  const Case cases[] = {
      {"three optional fields null", with([](json& v) {
         v["suggested_name"] = nullptr;
         v["suggested_folder"] = nullptr;
         v["warning"] = nullptr;
       }),
       ""},
      {"extra members passed over", with([](json& v) {
         v["selected"] = true;
         // Unknown members are passed over at both levels, in the suggestion and in its file
         // records.
         v["files"][0]["selected"] = true;
       }),
       ""},
      {"id as integer", with([](json& v) { v["id"] = 7; }),
       "invalid type: integer `7`, expected a string"},
      {"kind and files missing", with([](json& v) {
         // Two required members are gone, and the message names kind, which stands before files in
         // the declaration order.
         v.erase("kind");
         v.erase("files");
       }),
       "missing field `kind`"},
      {"id missing", with([](json& v) { v.erase("id"); }), "missing field `id`"},
      {"values read before required fields", with([](json& v) {
         // The wrong title is reported although kind is missing too: the values present are read
         // first, and the check for absent members comes after them.
         v.erase("kind");
         v["title"] = 5;
       }),
       "invalid type: integer `5`, expected a string"},
      {"members in key order", with([](json& v) {
         // The title is assigned first, yet the error speaks of integer 1, the id. nlohmann
         // objects iterate in sorted key order, so "id" is met before "title".
         v["title"] = 2;
         v["id"] = 1;
       }),
       "invalid type: integer `1`, expected a string"},
      {"empty files", with([](json& v) { v["files"] = json::array(); }), ""},
      {"files as object", with([](json& v) { v["files"] = json::object(); }),
       "invalid type: map, expected a sequence"},
      {"created_at missing", with([](json& v) { v["files"][0].erase("created_at"); }), ""},
      {"size as float", with([](json& v) { v["files"][0]["size_bytes"] = 10.0; }),
       "invalid type: floating point `10.0`, expected i64"},
      {"size as string", with([](json& v) { v["files"][0]["size_bytes"] = "10"; }),
       "invalid type: string \"10\", expected i64"},
      {"size above range",
       with([](json& v) { v["files"][0]["size_bytes"] = 18446744073709551615ull; }),
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"nine elements",
       json::array({"s", "k", "move", "t", "r", nullptr, nullptr, nullptr, json::array()}), ""},
      {"eight elements", json::array({"s", "k", "move", "t", "r", nullptr, nullptr, nullptr}),
       "invalid length 8, expected struct CleanupSuggestion with 9 elements"},
      {"ten elements",
       json::array({"s", "k", "move", "t", "r", nullptr, nullptr, nullptr, json::array(), 1}),
       "invalid length 10, expected fewer elements in array"},
      {"a string", "suggestion",
       "invalid type: string \"suggestion\", expected struct CleanupSuggestion"},
      {"file record short array", with([](json& v) {
         // A file record may be an array too, and its length is checked against the 9 fields of
         // FileRecord, not those of the suggestion.
         v["files"][0] = json::array({1, "/a"});
       }),
       "invalid length 2, expected struct FileRecord with 9 elements"},
  };
  for (const Case& c : cases) {
    auto read = cleanup_suggestion_from_json(c.value);
    // A successful read is turned into the empty text, so one comparison covers both outcomes.
    EXPECT_EQ(read.ok() ? "" : read.error_text(), c.error) << c.name;
  }
}

TEST(CleanupSuggestionJson, AbsentAndNullOptionalsReadAlike) {
  json with_null = base_object();
  // suggested_folder stays absent in both objects, so the comparison turns on the two members set
  // to null here.
  with_null["suggested_name"] = nullptr;
  with_null["warning"] = nullptr;
  auto a = cleanup_suggestion_from_json(base_object());
  auto b = cleanup_suggestion_from_json(with_null);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->suggested_name.has_value());
  EXPECT_FALSE(a->files[0].created_at.has_value());
  EXPECT_EQ(a->files[0].modified_at, 5);

  // In array form the position decides the field: "/f" is at index 6, after id, kind, action,
  // title, reason and suggested_name, and so lands in suggested_folder.
  auto arr = cleanup_suggestion_from_json(
      json::array({"s", "k", "move", "t", "r", nullptr, "/f", nullptr, json::array()}));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->suggested_folder, "/f");
  EXPECT_TRUE(arr->files.empty());
}

// remark and reverted_at are left unset and must still be written, as null. The negative
// created_at shows that the number goes out as it is, without clamping.
TEST(OrganizationActionJson, WritesNullsForAbsentValues) {
  OrganizationAction a;
  a.id = 4;
  a.action_type = "stash";
  a.title = "Review older files";
  a.created_at = -5;
  a.files = {{"/a/x.txt", "/s/x.txt"}};
  std::string out;
  organization_actions_to_json({a}, out);
  EXPECT_EQ(out,
            "[{\"id\":4,\"action_type\":\"stash\",\"title\":\"Review older files\","
            "\"remark\":null,\"created_at\":-5,\"reverted_at\":null,\"files\":[{"
            "\"original_path\":\"/a/x.txt\",\"new_path\":\"/s/x.txt\"}]}]");
  // An empty list still gives a complete JSON array, not an empty text.
  std::string empty;
  organization_actions_to_json({}, empty);
  EXPECT_EQ(empty, "[]");
}

}  // namespace
}  // namespace quillo::cleanup
