// What the AI clean-up sends: the limit, the offered files, the relay body and the Responses
// API body with its prompt and schema.
#include "lib/ai/cleanup_request.h"

#include <gtest/gtest.h>

#include "lib/json/reader.h"
#include "lib/json/writer.h"

namespace quillo::ai {
namespace {

using nlohmann::json;

// Checks the two forms in which file records go to the model: the compact relay body and the
// indented list set into the Responses API prompt. file() and many() build records in memory, so
// no database or network takes part. The limit's bounds and the parent folder text are tested
// alone, then serialised output is compared as exact text, so a change of key order, escaping or
// spacing fails. The body test passes in a short fixed list and so checks prompts and schema apart
// from how the list is made.
index::FileRecord file(std::string path, std::string name, std::string ext, int64_t size,
                       std::optional<int64_t> modified) {
  index::FileRecord r;
  // The id, creation time, index time and root appear in none of the expected bodies, so one of
  // them leaking into a request breaks the exact comparisons.
  r.id = 7;
  r.path = std::move(path);
  r.name = std::move(name);
  r.extension = std::move(ext);
  r.size_bytes = size;
  r.modified_at = modified;
  r.created_at = 5;
  r.indexed_at = 9;
  r.source_root = "/home/u";
  return r;
}

// Names count up from f0, so a record's name tells its position and a test can check order and
// cut-off together.
std::vector<index::FileRecord> many(size_t n) {
  std::vector<index::FileRecord> files;
  for (size_t i = 0; i < n; ++i) {
    files.push_back(file("/p/f" + std::to_string(i), "f" + std::to_string(i), "", 1, 1));
  }
  return files;
}

TEST(AiCleanupLimit, BoundsTheGivenLimit) {
  // An absent limit means 8 and a given one is held between 1 and 12, so -5 gives 1 and 13 gives
  // 12. INT64_MIN guards the step from signed to unsigned: cast before the lower bound is applied,
  // it would become huge and end at 12.
  const std::pair<std::optional<int64_t>, uint64_t> cases[] = {
      {std::nullopt, 8}, {0, 1},   {-5, 1},    {1, 1},         {2, 2},
      {12, 12},          {13, 12}, {1000, 12}, {INT64_MIN, 1}, {INT64_MAX, 12}};
  for (const auto& [given, want] : cases) {
    EXPECT_EQ(effective_ai_limit(given), want) << given.value_or(-999);
  }
}

TEST(AiCleanupFiles, ParentFolderOfAPath) {
  // Slashes at the end of the path or just before the last name go, but a doubled slash inside the
  // folder stays. A bare name has an empty folder, a top-level file has "/". The byte \xff comes
  // back as U+FFFD, which keeps the text valid UTF-8 for JSON.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/Projects/a.pdf", "/home/u/Projects"},
      {"/a.pdf", "/"},
      {"a.pdf", ""},
      {"/home//u//a.pdf", "/home//u"},
      {"/home/u/dir/", "/home/u"},
      {"/bad\xff/a", "/bad\xef\xbf\xbd"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(parent_folder_text(path), want) << path;
}

TEST(AiCleanupFiles, RelayBodyIsTheRecordsInFieldOrder) {
  const std::vector<index::FileRecord> files = {
      file("/home/u/Bridge \"B\"/plan.dwg", "plan.dwg", "dwg", 2048, 1700000000),
      file("/notes", "notes", "", 0, std::nullopt)};
  // Text is compared because a parsed json object sorts its keys and would hide a change of field
  // order. The absent time must be written as null, not left out.
  EXPECT_EQ(ai_suggestions_request_json(files, 3),
            R"({"files":[{"index":0,"name":"plan.dwg","extension":"dwg","size_bytes":2048,)"
            R"("modified_at":1700000000,"folder":"/home/u/Bridge \"B\""},)"
            R"({"index":1,"name":"notes","extension":"","size_bytes":0,"modified_at":null,)"
            R"("folder":"/"}],"limit":3})");
}

TEST(AiCleanupFiles, OnlyTheFirstEightyAreOffered) {
  for (const auto& [count, offered] : {std::pair<size_t, size_t>{30, 30}, {80, 80}, {500, 80}}) {
    const auto files = many(count);
    const json relay = json::parse(ai_suggestions_request_json(files, 8));
    // This must stop the test on a mismatch, since indexing a const json array past its end is
    // undefined.
    ASSERT_EQ(relay["files"].size(), offered) << count;
    const json prompt = json::parse(offered_files_prompt_list(files));
    ASSERT_EQ(prompt.size(), offered) << count;
    for (size_t i = 0; i < offered; ++i) {
      EXPECT_EQ(relay["files"][i]["index"], i);
      EXPECT_EQ(relay["files"][i]["name"], "f" + std::to_string(i));
      EXPECT_EQ(prompt[i]["index"], i);
    }
  }
}

TEST(AiCleanupFiles, PromptListIsPrettyWithSortedKeys) {
  const std::vector<index::FileRecord> files = {
      file("/home/u/a\\b/x.pdf", "x.pdf", "pdf", 10, std::nullopt)};
  // Keys are alphabetical here, unlike the relay body. The folder's single backslash is doubled by
  // JSON and doubled again by the C++ literal, hence four.
  EXPECT_EQ(offered_files_prompt_list(files),
            "[\n"
            "  {\n"
            "    \"extension\": \"pdf\",\n"
            "    \"folder\": \"/home/u/a\\\\b\",\n"
            "    \"index\": 0,\n"
            "    \"modified_at\": null,\n"
            "    \"name\": \"x.pdf\",\n"
            "    \"size_bytes\": 10\n"
            "  }\n"
            "]");
}

TEST(AiCleanupBody, PromptsSchemaAndLimit) {
  // The lowest, the default and the highest effective limit. Each must show up twice, in the user
  // prompt and as maxItems of the suggestions.
  for (const uint64_t limit : {1u, 8u, 12u}) {
    const json body = cleanup_request_body("[\n  LIST\n]", limit, "m-1");
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    // Comparing the whole key list also catches an extra top-level key.
    EXPECT_EQ(keys, (std::vector<std::string>{"input", "model", "reasoning", "text"}));
    EXPECT_EQ(body["model"], "m-1");
    EXPECT_EQ(quillo::json::dump_compact(body["reasoning"]), R"({"effort":"low"})");
    ASSERT_EQ(body["input"].size(), 2u);
    EXPECT_EQ(body["input"][0]["role"], "system");
    EXPECT_EQ(body["input"][0]["content"],
              "You help non-technical civil engineering users reorganize local files. Return "
              "clear user-approved suggestions with an action of move, rename, or stash. Use "
              "stash instead of delete. Suggest target folders that are practical and based on "
              "existing folder paths when possible. Use only the provided file indices.");
    EXPECT_EQ(body["input"][1]["role"], "user");
    EXPECT_EQ(body["input"][1]["content"],
              "Review these indexed local files and suggest at most " + std::to_string(limit) +
                  " organization actions. Prefer suggestions like move related files into an "
                  "existing project folder, rename unclear single files, or stash probable "
                  "temporary/old duplicates. For stash actions, explain that Quillo will move "
                  "files to a recoverable Quillo stash folder, not permanently delete them. "
                  "Return only JSON matching the schema.\n\nFiles:\n[\n  LIST\n]");
    // Strict mode wants every property listed as required, so a value that may be absent is typed
    // as string or null instead. The schema sets no upper bound on a file index, so the reader of
    // the reply has to drop those out of range.
    EXPECT_EQ(
        quillo::json::dump_compact(body["text"]),
        R"({"format":{"name":"cleanup_suggestions","schema":{"additionalProperties":false,)"
        R"("properties":{"suggestions":{"items":{"additionalProperties":false,"properties":{)"
        R"("action":{"enum":["move","rename","stash"],"type":"string"},)"
        R"("file_indices":{"items":{"minimum":0,"type":"integer"},"maxItems":8,"minItems":1,)"
        R"("type":"array"},"kind":{"type":"string"},"reason":{"type":"string"},)"
        R"("suggested_folder":{"type":["string","null"]},)"
        R"("suggested_name":{"type":["string","null"]},"title":{"type":"string"},)"
        R"("warning":{"type":["string","null"]}},"required":["kind","action","title","reason",)"
        R"("suggested_name","suggested_folder","warning","file_indices"],"type":"object"},)"
        R"("maxItems":)" +
            std::to_string(limit) +
            R"(,"type":"array"}},"required":["suggestions"],"type":"object"},"strict":true,)"
            R"("type":"json_schema"}})");
  }
}

}  // namespace
}  // namespace quillo::ai
