// Reading a plain-language search: which road is asked, the exact bodies, and how replies map.
#include "lib/ai/search_interpretation.h"

#include <gtest/gtest.h>

#include "ai/ai_env.h"
#include "ai/fake_http_server.h"

namespace quillo::ai {
namespace {

using testing::AiEnv;
using testing::AiEnvValues;
using testing::reply;
using testing::ScriptedTransport;

// Writes all three fields as one JSON string, so a single comparison also tells a null keyword
// text from an empty one.
std::string to_json(const SearchInterpretation& value) {
  std::string out;
  search_interpretation_to_json(value, out);
  return out;
}

// The base ends in a slash on purpose: the address expected from it has one slash before
// "ai/search/interpret", so the join must not double it.
AiEnvValues relay_env() { return {"https://relay.test/", "tok", std::nullopt, std::nullopt}; }
// A blank base, unlike an unset one, switches the relay off, which leaves the OpenAI road. The
// blanks around the key must be trimmed, since the bearer token is expected as "sk-test".
AiEnvValues openai_env() { return {"  ", std::nullopt, " sk-test ", std::nullopt}; }

TEST(CleanExtensions, TrimsDotsAndCaseButKeepsOrderAndRepeats) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> want;
  };
  // Blanks are trimmed first, then leading dots, and nothing is trimmed after that: " .Docx "
  // gives "docx", but ". pdf" keeps its inner blank as " pdf". Trimming and lower-casing go beyond
  // ASCII, as the no-break space, the ideographic space and "Ä" show. Entries left empty, such as
  // "...", are dropped, while repeats stay.
  const Case cases[] = {
      {{".PDF", " .Docx ", "..xlsx", "", "   ", "JPG"}, {"pdf", "docx", "xlsx", "jpg"}},
      {{". pdf"}, {" pdf"}},
      {{"dwg", "DWG", ".dwg"}, {"dwg", "dwg", "dwg"}},
      {{"\u00a0.ÄBC\u3000", "..."}, {"äbc"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_extensions(c.in), c.want);
}

TEST(InterpretSearch, BlankDescriptionAsksNothing) {
  // No road, the relay and OpenAI must all behave alike, so the blank check has to come before the
  // choice of road; with no road configured the answer is still a success.
  for (const AiEnvValues& values : {AiEnvValues{}, relay_env(), openai_env()}) {
    AiEnv env(values);
    // The transport picks an outcome by index and needs at least one, even where no post is
    // expected.
    ScriptedTransport transport({reply(500, "must not be asked")});
    Result<SearchInterpretation> got = interpret_search(" \t\n\u00a0 ", transport);
    ASSERT_TRUE(got.ok()) << got.error_text();
    EXPECT_EQ(to_json(*got), R"({"keywords":null,"extensions":[],"rough_time":null})");
    EXPECT_TRUE(transport.posts.empty());
  }
}

TEST(InterpretSearch, RelayGetsTheTrimmedDescription) {
  AiEnv env(relay_env());
  // This is about the smallest reply the reader accepts: extensions is required, while the other
  // two fields may be absent and become null.
  ScriptedTransport transport({reply(200, R"({"extensions":[]})")});
  // The outer blanks, tab and line break must go, while the inner quotes stay and arrive escaped
  // in the JSON body.
  ASSERT_TRUE(interpret_search("\n  drainage \"estimate\" \t", transport).ok());
  ASSERT_EQ(transport.posts.size(), 1u);
  EXPECT_EQ(transport.posts[0].url, "https://relay.test/ai/search/interpret");
  EXPECT_EQ(transport.posts[0].body, R"({"description":"drainage \"estimate\""})");
  EXPECT_EQ(transport.posts[0].bearer_token, "tok");
}

TEST(InterpretSearch, UnsetRelayAddressUsesTheBuiltInRelayAndNoOpenAiKey) {
  // An unset base means the built-in relay, even though an OpenAI key is present. With no relay
  // token the post carries no bearer token at all, so the key cannot slip in as one.
  AiEnv env(AiEnvValues{std::nullopt, std::nullopt, "sk-not-for-the-relay", std::nullopt});
  ScriptedTransport transport({reply(200, R"({"extensions":[]})")});
  ASSERT_TRUE(interpret_search("report", transport).ok());
  ASSERT_EQ(transport.posts.size(), 1u);
  EXPECT_EQ(transport.posts[0].url, "https://ai.brenmark.com/quillo/ai/search/interpret");
  EXPECT_EQ(transport.posts[0].bearer_token, std::nullopt);
}

TEST(InterpretSearch, RelayRepliesMapWithCleanedExtensions) {
  struct Case {
    const char* reply;
    const char* want;  // the answer's JSON, or the error text
    bool ok;
  };
  // Unknown fields such as "note" are skipped, field order does not matter, and rough_time is
  // passed on even when it is outside the list given to OpenAI. Error columns count from 1 and
  // point at where the problem shows: the missing field is noticed at the closing brace, character
  // 16 of {"keywords":"a"}, and the wrong type at the 3, character 16 of {"extensions":[3]}.
  const Case cases[] = {
      {R"({"keywords":"drainage","extensions":[".PDF"," .Docx ","..xlsx",""," ","JPG"],)"
       R"("rough_time":"last week"})",
       R"({"keywords":"drainage","extensions":["pdf","docx","xlsx","jpg"],"rough_time":"last week"})",
       true},
      {R"({"rough_time":"sometime","keywords":"","extensions":["pdf","pdf"],"note":[1,{}]})",
       R"({"keywords":"","extensions":["pdf","pdf"],"rough_time":"sometime"})", true},
      {R"({"extensions":[],"keywords":null})",
       R"({"keywords":null,"extensions":[],"rough_time":null})", true},
      {R"({"keywords":"a"})",
       "Could not read Quillo AI response: missing field `extensions` at line 1 column 16", false},
      {R"({"extensions":[3]})",
       "Could not read Quillo AI response: invalid type: integer `3`, expected a string at line 1 "
       "column 16",
       false},
  };
  for (const Case& c : cases) {
    AiEnv env(relay_env());
    ScriptedTransport transport({reply(200, c.reply)});
    Result<SearchInterpretation> got = interpret_search("x y z", transport);
    // The outcome is asserted first and prints the reply with what came back, because the
    // comparison below takes either the JSON or the error text.
    ASSERT_EQ(got.ok(), c.ok) << c.reply << " -> " << (got ? to_json(*got) : got.error_text());
    EXPECT_EQ(got ? to_json(*got) : got.error_text(), c.want);
  }
}

TEST(InterpretSearch, OpenAiBodyIsExactWithKeysSorted) {
  AiEnv env(openai_env());
  // The answer is JSON inside a JSON string: output_text is unwrapped first, then its text is
  // parsed as the record.
  ScriptedTransport transport({reply(200, R"({"output_text":"{\"extensions\":[]}"})")});
  ASSERT_TRUE(interpret_search("  drainage estimate\n", transport).ok());
  ASSERT_EQ(transport.posts.size(), 1u);
  EXPECT_EQ(transport.posts[0].url, "https://api.openai.com/v1/responses");
  EXPECT_EQ(transport.posts[0].bearer_token, "sk-test");
  // The adjacent raw strings join into one line without breaks. Object keys are in alphabetical
  // order at every level, but arrays keep their own order, so "required" still starts with
  // keywords. Any change to the prompt or the schema has to be repeated here character for
  // character.
  EXPECT_EQ(
      transport.posts[0].body,
      R"({"input":[{"content":"Interpret a non-technical user's local file search description. )"
      R"(Return only search filters. Do not invent exact filenames.","role":"system"},)"
      R"({"content":"Description: drainage estimate\n\nMap domain words to likely file types. )"
      R"(Examples: spreadsheet/excel -> xlsx,xls,csv; CAD/drawing -> dwg,dxf; PDF -> pdf; )"
      R"(Word/report/document -> docx,doc,pdf; photo/image -> jpg,jpeg,png. Extract useful )"
      R"(project/filename keywords and rough date if mentioned.","role":"user"}],)"
      R"("model":"gpt-5.6-luna","reasoning":{"effort":"low"},"text":{"format":{)"
      R"("name":"search_interpretation","schema":{"additionalProperties":false,"properties":{)"
      R"("extensions":{"description":"Likely file extensions without dots, lowercase.",)"
      R"("items":{"type":"string"},"type":"array"},)"
      R"("keywords":{"description":"Short comma-separated practical filename/project terms. )"
      R"(Exclude date words and generic words.","type":["string","null"]},)"
      R"("rough_time":{"enum":["today","yesterday","last week","last month",null],)"
      R"("type":["string","null"]}},"required":["keywords","extensions","rough_time"],)"
      R"("type":"object"},"strict":true,"type":"json_schema"}}})");
}

TEST(InterpretSearch, OpenAiOutputTextReadByTheRecordRules) {
  struct Case {
    std::string output;
    std::string want;
    bool ok;
  };
  // The record may also come as an array, read by position as keywords, extensions, rough_time; it
  // then needs all three elements, so ["x"] fails at its closing bracket, column 5. Blanks after
  // the value are accepted, other text is not: {"extensions":[]} fills 17 columns, so the "a" of
  // "and" is reported at 19. A repeated field fails at the end of its second key, column 29.
  const Case cases[] = {
      {R"({"keywords":"x","extensions":["PDF"],"rough_time":null,"confidence":0.5})",
       R"({"keywords":"x","extensions":["pdf"],"rough_time":null})", true},
      {R"(["bridge",["DWG"],"today"])",
       R"({"keywords":"bridge","extensions":["dwg"],"rough_time":"today"})", true},
      {"{\"extensions\":[]}\n  ", R"({"keywords":null,"extensions":[],"rough_time":null})", true},
      {R"({"keywords":"x","rough_time":null})",
       "Could not parse AI search interpretation: missing field `extensions` at line 1 column 34",
       false},
      {R"({"extensions":null})",
       "Could not parse AI search interpretation: invalid type: null, expected a sequence at line "
       "1 column 18",
       false},
      {R"({"extensions":[]} and more)",
       "Could not parse AI search interpretation: trailing characters at line 1 column 19", false},
      {R"({"extensions":[],"extensions":[]})",
       "Could not parse AI search interpretation: duplicate field `extensions` at line 1 column 29",
       false},
      {"", "Could not parse AI search interpretation: EOF while parsing a value at line 1 column 0",
       false},
      {"5",
       "Could not parse AI search interpretation: invalid type: integer `5`, expected struct "
       "SearchInterpretation at line 1 column 1",
       false},
      {R"(["x"])",
       "Could not parse AI search interpretation: invalid length 1, expected struct "
       "SearchInterpretation with 3 elements at line 1 column 5",
       false},
  };
  for (const Case& c : cases) {
    AiEnv env(openai_env());
    // dump() quotes and escapes the text for the outer reply. The expected columns count within
    // the unwrapped text, not within this body, which is why a bare 5 is reported at column 1.
    const std::string body = "{\"output_text\":" + nlohmann::json(c.output).dump() + "}";
    ScriptedTransport transport({reply(200, body)});
    Result<SearchInterpretation> got = interpret_search("find it", transport);
    ASSERT_EQ(got.ok(), c.ok) << c.output << " -> " << (got ? to_json(*got) : got.error_text());
    EXPECT_EQ(got ? to_json(*got) : got.error_text(), c.want);
  }
}

TEST(InterpretSearch, RelayOffWithoutKeyAsksNothing) {
  // Each base comes to nothing once blanks and trailing slashes are removed, which turns the relay
  // off. The token alone does not turn it back on, and without a key there is no other road.
  for (const char* base : {"", "   ", " \t/// "}) {
    AiEnv env(AiEnvValues{base, "tok", std::nullopt, std::nullopt});
    ScriptedTransport transport({reply(200, "{}")});
    Result<SearchInterpretation> got = interpret_search("drawings from last week", transport);
    ASSERT_FALSE(got.ok()) << base;
    EXPECT_EQ(got.error_text(), "AI assistance is not available right now.");
    EXPECT_TRUE(transport.posts.empty());
  }
}

TEST(InterpretSearch, FailuresNeverShowTheTokenOrKey) {
  ScriptedTransport::Outcome unreachable;
  unreachable.reach_error = "Could not resolve host";
  ScriptedTransport::Outcome broken;
  broken.body = std::nullopt;
  // Together these fail at each stage: connecting, reading the body, the status, parsing, and a
  // valid JSON object that has neither the relay's extensions nor OpenAI's output_text.
  const ScriptedTransport::Outcome outcomes[] = {unreachable, broken, reply(401, "denied"),
                                                 reply(200, "<html>"), reply(200, R"({"a":1})")};
  // The first road uses the relay with its token. In the second the lone slash turns the relay
  // off, so the key is used while the token is still set. Both values contain SECRET, so one
  // search covers either leaking.
  const AiEnvValues roads[] = {{"https://relay.test", "tok-SECRET", std::nullopt, std::nullopt},
                               {"/", "tok-SECRET", "sk-SECRET", std::nullopt}};
  for (const AiEnvValues& road : roads) {
    for (const auto& outcome : outcomes) {
      AiEnv env(road);
      ScriptedTransport transport({outcome});
      Result<SearchInterpretation> got = interpret_search("find it", transport);
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error_text().find("SECRET"), std::string::npos) << got.error_text();
    }
  }
}

}  // namespace
}  // namespace quillo::ai
