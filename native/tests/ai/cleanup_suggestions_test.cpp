// The AI clean-up against a real index database and a scripted service: what is offered, the
// lock's span, and how replies become CleanupSuggestions.
#include "lib/ai/cleanup_suggestions.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "ai/ai_env.h"
#include "ai/fake_http_server.h"
#include "commands/scratch.h"
#include "lib/json/reader.h"

namespace quillo::ai {
namespace {

using nlohmann::json;
using testing::AiEnv;
using testing::AiEnvValues;
using testing::reply;
using testing::ScratchDir;
using testing::ScriptedTransport;

// Runs the whole clean-up, from a query on a real index database through a scripted HTTP exchange
// to the finished suggestions. The fixture owns a scratch directory and the mutex-guarded
// connection; add_files() fills the table, run() calls the function under test, and the transport
// records the posts for later checks. Settings come from the environment, so an AiEnv must be
// alive during run(), and its values decide between the relay and the OpenAI road. The last tests
// use the same mutex to show that it is free during a request and that a poisoned one stops the
// work.
AiEnvValues relay_env() { return {"https://relay.test", std::nullopt, std::nullopt, std::nullopt}; }
// The relay address is empty rather than unset: unset would fall back to the built-in relay, while
// empty switches the relay off and leaves the key to be used.
AiEnvValues openai_env() { return {"", std::nullopt, "sk-test", std::nullopt}; }

// Makes sure the tables exist before the connection is handed over. The checks are EXPECT because
// ASSERT works only in functions that return void.
index::Connection open_db(const std::string& path) {
  auto conn = index::open_index_connection(path);
  EXPECT_TRUE(conn.ok());
  EXPECT_TRUE(index::ensure_schema(*conn).ok());
  return std::move(conn).value();
}

class AiCleanupTest : public ::testing::Test {
 protected:
  // Must stand before db: the database path is taken from it, and members are destroyed in reverse
  // order, so the connection closes before the directory object goes.
  ScratchDir dir;
  platform::PoisonMutex<index::Connection> db{open_db(dir / "index.sqlite")};

  // `count` files; file i is the i-th most recently changed and named f<i>.txt.
  void add_files(size_t count, bool without_modified_time = false) {
    // The guard lasts until this function returns, which frees the lock before the code under test
    // asks for it.
    auto conn = db.lock();
    ASSERT_TRUE(conn.ok());
    // One transaction for all rows; outside of one, SQLite commits each insert by itself, which is
    // slow for 500 files.
    ASSERT_TRUE((*conn)->exec("BEGIN").ok());
    for (size_t i = 0; i < count; ++i) {
      // Parameter 4 fills both created_at and indexed_at, so leaving out the modification time
      // makes modified_at alone NULL.
      auto stmt = (*conn)->prepare(
          "INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, "
          "indexed_at, source_root, search_tokens) VALUES (?1, ?2, 'txt', ?3, ?4, ?5, ?4, "
          "'/home/u', '')");
      ASSERT_TRUE(stmt.ok());
      const std::string name = "f" + std::to_string(i) + ".txt";
      // Each file is one second older than the one before it, so newest first gives f0, f1, f2.
      // The reply cases rely on this: index 4 in a reply has to select f4.txt.
      const int64_t time = 1700000000 - static_cast<int64_t>(i);
      ASSERT_TRUE(stmt->bind_text(1, "/home/u/Projects/" + name).ok());
      ASSERT_TRUE(stmt->bind_text(2, name).ok());
      ASSERT_TRUE(stmt->bind_int64(3, static_cast<int64_t>(100 + i)).ok());
      ASSERT_TRUE(stmt->bind_int64(4, time).ok());
      ASSERT_TRUE(stmt->bind_optional_int64(
                          5, without_modified_time ? std::nullopt : std::optional<int64_t>(time))
                      .ok());
      ASSERT_TRUE(stmt->run().ok());
    }
    ASSERT_TRUE((*conn)->exec("COMMIT").ok());
  }

  // Lets a loop refill the table for its next case; otherwise add_files() would insert the same
  // paths again.
  void clear_files() {
    auto conn = db.lock();
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE((*conn)->exec("DELETE FROM files").ok());
  }

  // Leaving the limit out passes 8. To reach the code's own default a test has to pass nullopt
  // itself.
  Result<std::vector<cleanup::CleanupSuggestion>> run(ScriptedTransport& transport,
                                                      std::optional<int64_t> limit = 8) {
    return suggest_cleanup_with_ai(db, limit, transport);
  }
};

// kind and action are pasted in unescaped, so they must hold no quotes or backslashes. indices is
// the text of a JSON array, such as "[4,2]", which lets a case give an empty, repeated or
// out-of-range list.
std::string suggestion_json(std::string kind, std::string action, std::string indices) {
  return R"({"kind":")" + kind + R"(","action":")" + action +
         R"(","title":"T","reason":"R","suggested_name":null,"suggested_folder":"/home/u/Old",)"
         R"("warning":null,"file_indices":)" +
         indices + "}";
}

std::string reply_of(const std::vector<std::string>& suggestions) {
  std::string out = R"({"suggestions":[)";
  for (size_t i = 0; i < suggestions.size(); ++i) out += (i ? "," : "") + suggestions[i];
  return out + "]}";
}

TEST_F(AiCleanupTest, EmptyIndexAsksNothingWhateverTheSettings) {
  // No settings at all, a blank relay address without a key, and a usable relay. The second would
  // fail as not available if there were files to offer, so its success shows that an empty index
  // ends the work without an error about settings.
  for (const AiEnvValues& values :
       {AiEnvValues{}, AiEnvValues{"  ", std::nullopt, std::nullopt, std::nullopt}, relay_env()}) {
    AiEnv env(values);
    // Were a request made after all, this reply would turn into an error.
    ScriptedTransport transport({reply(500, "must not be asked")});
    auto got = run(transport);
    ASSERT_TRUE(got.ok()) << got.error_text();
    EXPECT_TRUE(got->empty());
    EXPECT_TRUE(transport.posts.empty());
  }
}

TEST_F(AiCleanupTest, EffectiveLimitReachesBothRoads) {
  add_files(3);
  const std::pair<std::optional<int64_t>, int> cases[] = {
      {std::nullopt, 8}, {0, 1}, {-5, 1}, {1, 1}, {12, 12}, {13, 12}, {1000, 12}};
  for (const auto& [limit, want] : cases) {
    {
      // Each road has its own block, so the first AiEnv is gone before the next one sets the same
      // variables.
      AiEnv env(relay_env());
      ScriptedTransport transport({reply(200, R"({"suggestions":[]})")});
      ASSERT_TRUE(run(transport, limit).ok());
      ASSERT_EQ(transport.posts.size(), 1u);
      EXPECT_EQ(transport.posts[0].url, "https://relay.test/ai/organization/suggestions");
      EXPECT_EQ(json::parse(transport.posts[0].body)["limit"], want);
    }
    {
      AiEnv env(openai_env());
      // On this road the suggestions are JSON inside a JSON string, so the reply is parsed once
      // for output_text and its content once more.
      ScriptedTransport transport({reply(200, R"({"output_text":"{\"suggestions\":[]}"})")});
      ASSERT_TRUE(run(transport, limit).ok());
      ASSERT_EQ(transport.posts.size(), 1u);
      const json body = json::parse(transport.posts[0].body);
      EXPECT_EQ(body["text"]["format"]["schema"]["properties"]["suggestions"]["maxItems"], want);
      const std::string prompt = body["input"][1]["content"];
      // The word after the number keeps a wanted 1 from matching the start of 12.
      EXPECT_NE(prompt.find("suggest at most " + std::to_string(want) + " organization"),
                std::string::npos);
    }
  }
}

TEST_F(AiCleanupTest, OffersTheEightyNewestInOrder) {
  for (const auto& [count, offered] : {std::pair<size_t, size_t>{30, 30}, {500, 80}}) {
    clear_files();
    add_files(count);
    AiEnv env(relay_env());
    ScriptedTransport transport({reply(200, R"({"suggestions":[]})")});
    ASSERT_TRUE(run(transport).ok());
    // at(0) throws if nothing was posted, where [0] would be undefined.
    const json files = json::parse(transport.posts.at(0).body)["files"];
    ASSERT_EQ(files.size(), offered);
    for (size_t i = 0; i < offered; ++i) {
      EXPECT_EQ(files[i]["index"], i);
      EXPECT_EQ(files[i]["folder"], "/home/u/Projects");
    }
    // f0.txt has the latest modification time; oldest first would put f499.txt here in the second
    // case.
    EXPECT_EQ(files[0]["name"], "f0.txt");
  }
}

TEST_F(AiCleanupTest, MissingModificationTimeIsNullOnBothRoads) {
  // The row holds NULL, which must reach the service as null and not as 0, since 0 is a time of
  // its own.
  add_files(1, /*without_modified_time=*/true);
  {
    AiEnv env(relay_env());
    ScriptedTransport transport({reply(200, R"({"suggestions":[]})")});
    ASSERT_TRUE(run(transport).ok());
    EXPECT_EQ(transport.posts.at(0).body,
              R"({"files":[{"index":0,"name":"f0.txt","extension":"txt","size_bytes":100,)"
              R"("modified_at":null,"folder":"/home/u/Projects"}],"limit":8})");
  }
  {
    AiEnv env(openai_env());
    ScriptedTransport transport({reply(200, R"({"output_text":"{\"suggestions\":[]}"})")});
    ASSERT_TRUE(run(transport).ok());
    const std::string prompt = json::parse(transport.posts.at(0).body)["input"][1]["content"];
    EXPECT_NE(prompt.find("Files:\n[\n  {\n    \"extension\": \"txt\",\n    \"folder\": "
                          "\"/home/u/Projects\",\n    \"index\": 0,\n    \"modified_at\": null,"),
              std::string::npos)
        << prompt;
  }
}

std::string repeated(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST_F(AiCleanupTest, RepliesMapToNumberedSuggestions) {
  // Indices count into the offered files, not the table: with 500 files, 80 are offered, so 150
  // selects nothing and [79,80] keeps f79.txt alone. Repeats are dropped within one suggestion, in
  // order of first appearance, so [4,2,4,4,2] gives f4 and f2, yet another suggestion may select
  // f2 again. Without that, the 200,001 sevens would copy one record as many times.
  struct Case {
    const char* label;
    size_t files;
    int64_t limit;
    std::vector<std::string> suggestions;
    // want_ids and want_names run in parallel, one entry for each suggestion that is kept.
    std::vector<std::string> want_ids;
    std::vector<std::vector<std::string>> want_names;
  };
  // An id is the suggestion's position in the reply, counted before the ones that select nothing
  // are dropped. The limit counts kept ones: with a limit of 2 and the lists [], [1], [2], [3],
  // the first is dropped, ai-1 and ai-2 are kept, and the fourth is left out.
  const Case cases[] = {
      {"a suggestion that selects nothing keeps its number",
       30,
       8,
       {suggestion_json("k", "move", "[99]"), suggestion_json("k", "move", "[0]")},
       {"ai-1"},
       {{"f0.txt"}}},
      {"the limit counts kept suggestions and stops there",
       30,
       2,
       {suggestion_json("k", "move", "[]"), suggestion_json("k", "move", "[1]"),
        suggestion_json("k", "move", "[2]"), suggestion_json("k", "move", "[3]")},
       {"ai-1", "ai-2"},
       {{"f1.txt"}, {"f2.txt"}}},
      {"an index given again selects its file once, where it first stood",
       30,
       8,
       {suggestion_json("k", "move", "[4,2,4,4,2]"), suggestion_json("k", "move", "[2]")},
       {"ai-0", "ai-1"},
       {{"f4.txt", "f2.txt"}, {"f2.txt"}}},
      {"a reply repeating one index many times yields one copy",
       30,
       8,
       {suggestion_json("k", "move", "[" + repeated("7,", 200'000) + "7]")},
       {"ai-0"},
       {{"f7.txt"}}},
      {"only offered indices select",
       500,
       8,
       {suggestion_json("k", "move", "[80]"), suggestion_json("k", "move", "[150]"),
        suggestion_json("k", "move", "[79,80]")},
       {"ai-2"},
       {{"f79.txt"}}},
      {"past the candidates selects nothing",
       30,
       8,
       {suggestion_json("k", "move", "[30]")},
       {},
       {}},
      {"more than asked for",
       30,
       1,
       {suggestion_json("k", "move", "[5]"), suggestion_json("k", "move", "[6]")},
       {"ai-0"},
       {{"f5.txt"}}},
  };
  for (const Case& c : cases) {
    clear_files();
    add_files(c.files);
    AiEnv env(relay_env());
    ScriptedTransport transport({reply(200, reply_of(c.suggestions))});
    auto got = run(transport, c.limit);
    ASSERT_TRUE(got.ok()) << c.label << ": " << got.error_text();
    std::vector<std::string> ids;
    std::vector<std::vector<std::string>> names;
    for (const auto& s : *got) {
      ids.push_back(s.id);
      // The list is added before its names, so a suggestion without files would still show up in
      // the comparison.
      names.emplace_back();
      for (const auto& f : s.files) names.back().push_back(f.name);
    }
    EXPECT_EQ(ids, c.want_ids) << c.label;
    EXPECT_EQ(names, c.want_names) << c.label;
  }
}

TEST_F(AiCleanupTest, KindActionAndTextsOfTheReply) {
  add_files(2);
  struct Case {
    const char* kind;
    const char* action;
    const char* want_kind;
    const char* want_action;
  };
  // The kind only gains a prefix and keeps its own blanks. The action is matched without regard to
  // case: delete and archive words become stash, so nothing is deleted outright, and the unknown
  // word copy becomes move.
  const Case cases[] = {
      {" Old  drafts ", "Delete", "AI:  Old  drafts ", "stash"},
      {"", "ARCHIVE", "AI: ", "stash"},
      {"k", "Rename", "AI: k", "rename"},
      {"k", "copy", "AI: k", "move"},
      {"k", "stash", "AI: k", "stash"},
  };
  for (const Case& c : cases) {
    AiEnv env(openai_env());
    const std::string text = reply_of({suggestion_json(c.kind, c.action, "[1]")});
    // dump() escapes the inner quotes, which makes the suggestions a string value of the outer
    // reply.
    ScriptedTransport transport({reply(200, json{{"output_text", text}}.dump())});
    auto got = run(transport);
    ASSERT_TRUE(got.ok()) << got.error_text();
    ASSERT_EQ(got->size(), 1u);
    const cleanup::CleanupSuggestion& s = got->front();
    EXPECT_EQ(s.kind, c.want_kind);
    EXPECT_EQ(s.action, c.want_action) << c.action;
    EXPECT_EQ(s.title, "T");
    EXPECT_EQ(s.reason, "R");
    EXPECT_EQ(s.suggested_name, std::nullopt);
    EXPECT_EQ(s.suggested_folder, "/home/u/Old");
    EXPECT_EQ(s.warning, std::nullopt);
    ASSERT_EQ(s.files.size(), 1u);
    // Path and root come from the database record; the reply gave no more than the index 1.
    EXPECT_EQ(s.files[0].path, "/home/u/Projects/f1.txt");
    EXPECT_EQ(s.files[0].source_root, "/home/u");
  }
}

TEST_F(AiCleanupTest, FailuresOfBothRoads) {
  add_files(1);
  struct Case {
    const char* label;
    AiEnvValues env;
    ScriptedTransport::Outcome outcome;
    std::string want;
    // 0 where the settings alone already rule out a request.
    size_t posts;
  };
  // The text tells the step that failed. The object {"suggestion":[]} is 17 characters long and
  // the missing field is noticed at its closing brace, hence column 17. An empty output_text
  // counts as present and fails in parsing, whereas an absent one has its own message. The address
  // "  / " trims down to nothing, so the relay is off in spite of its token.
  const Case cases[] = {
      {"relay refuses", relay_env(), reply(429, "slow down"),
       "AI request failed with 429 Too Many Requests: slow down", 1},
      {"relay answers another record", relay_env(), reply(200, R"({"suggestion":[]})"),
       "Could not read Quillo AI response: missing field `suggestions` at line 1 column 17", 1},
      {"relay off and no key",
       {"  / ", "tok", std::nullopt, std::nullopt},
       reply(200, "{}"),
       "AI assistance is not available right now.",
       0},
      {"model output in a code fence", openai_env(),
       reply(200, R"({"output_text":"```json\n{\"suggestions\":[]}\n```"})"),
       "Could not parse AI suggestions: expected value at line 1 column 1", 1},
      {"model output empty", openai_env(), reply(200, R"({"output_text":""})"),
       "Could not parse AI suggestions: EOF while parsing a value at line 1 column 0", 1},
      {"no text output", openai_env(), reply(200, R"({"output":[]})"),
       "OpenAI response did not include text output.", 1},
  };
  for (const Case& c : cases) {
    AiEnv env(c.env);
    ScriptedTransport transport({c.outcome});
    auto got = run(transport);
    ASSERT_FALSE(got.ok()) << c.label;
    EXPECT_EQ(got.error_text(), c.want) << c.label;
    EXPECT_EQ(transport.posts.size(), c.posts) << c.label;
    // A failed request must leave the mutex neither held nor poisoned, or the next command would
    // fail too.
    EXPECT_TRUE(db.lock().ok()) << c.label;
  }
}

// A transport that, while the request is out, asks another thread for the database lock.
class LockProbe : public ScriptedTransport {
 public:
  LockProbe(platform::PoisonMutex<index::Connection>& db)
      : ScriptedTransport({reply(200, R"({"suggestions":[]})")}), db_(db) {}
  Result<std::unique_ptr<HttpResponse>> post(const HttpPost& post) override {
    std::promise<bool> got;
    std::future<bool> result = got.get_future();
    // Another thread has to ask, because the calling thread might be the holder and could then
    // learn nothing by locking again.
    std::thread other([&] { got.set_value(db_.lock().ok()); });
    // The promise is set once lock() has returned, so a ready future means that nobody kept the
    // lock for the length of the request.
    free_during_request = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The thread uses locals of this function by reference and must end before they do.
    other.join();
    return ScriptedTransport::post(post);
  }
  // Stays false when post() is not called, so the test cannot pass without a request.
  bool free_during_request = false;

 private:
  platform::PoisonMutex<index::Connection>& db_;
};

TEST_F(AiCleanupTest, LockIsFreeWhileTheServiceWorks) {
  add_files(1);
  AiEnv env(relay_env());
  LockProbe transport(db);
  ASSERT_TRUE(run(transport).ok());
  EXPECT_TRUE(transport.free_during_request);
}

TEST_F(AiCleanupTest, PoisonedLockOrFailedQueryAsksNothing) {
  add_files(1);
  AiEnv env(relay_env());
  {
    auto conn = db.lock();
    // Makes the query fail while the connection itself stays usable. The block ends the guard
    // before run() needs the lock.
    ASSERT_TRUE((*conn)->exec("ALTER TABLE files RENAME TO files_gone").ok());
  }
  ScriptedTransport transport({reply(200, R"({"suggestions":[]})")});
  auto failed_query = run(transport);
  ASSERT_FALSE(failed_query.ok());
  EXPECT_NE(failed_query.error_text().find("no such table: files"), std::string::npos)
      << failed_query.error_text();

  // The guard is destroyed while an exception unwinds, which is what poisons the mutex; leaving a
  // block normally, as above, does not.
  try {
    auto held = db.lock();
    throw std::runtime_error("a command failed inside");
  } catch (const std::runtime_error&) {
  }
  auto poisoned = run(transport);
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error_text(), "poisoned lock: another task failed inside");
  // Both calls used this transport, so one empty list covers the failed query and the poisoned
  // lock.
  EXPECT_TRUE(transport.posts.empty());
}

}  // namespace
}  // namespace quillo::ai
