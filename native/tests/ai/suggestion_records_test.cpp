// Reading the AI clean-up reply text into AiSuggestionSet, with the reader's exact messages.
#include "lib/ai/suggestion_records.h"

#include <gtest/gtest.h>

namespace quillo::ai {
namespace {

// Present text is quoted, so a missing value (-) differs from the text "-" ('-'). A JSON null and
// an absent field both print as -.
std::string opt(const std::optional<std::string>& t) { return t ? "'" + *t + "'" : "-"; }

// One line per suggestion: kind|action|title|reason|name|folder|warning|indices.
std::string summary(const AiSuggestionSet& set) {
  std::string out;
  // Suggestions keep the order of the reply, and each ends in a semicolon, so an empty set gives
  // an empty string.
  for (const AiSuggestion& s : set.suggestions) {
    out += s.kind + "|" + s.action + "|" + s.title + "|" + s.reason + "|" + opt(s.suggested_name) +
           "|" + opt(s.suggested_folder) + "|" + opt(s.warning) + "|[";
    for (size_t i = 0; i < s.file_indices.size(); ++i) {
      out += (i ? "," : "") + std::to_string(s.file_indices[i]);
    }
    out += "];";
  }
  return out;
}

// Holds just the five required fields; the three optional ones are left out and must read as
// absent. "Old" and "delete" show that the reader takes kind and action as free text.
constexpr char kOne[] =
    R"({"kind":"Old","action":"delete","title":"T","reason":"R","file_indices":[0]})";

TEST(AiSuggestionSetReader, ReadsRepliesAndRefusesWithPositionedMessages) {
  struct Case {
    std::string text;
    std::string want;  // summary, or "error: " and the message
  };
  // Both records can also be arrays read by position, with file_indices as the eighth element of a
  // suggestion. Indices span the full unsigned 64-bit range, up to 18446744073709551615, and
  // repeats are kept; -1, 1.0 and "2" are refused. A wrong scalar is reported at its last
  // character: the list opens at column 82, so -1 ends at 84 and 1.0 at 85. A wrong map is
  // reported one column before its brace, at 15 rather than 16. Errors surface in reading order,
  // so the bad title wins over the fields still missing.
  const Case cases[] = {
      {R"({"suggestions":[]})", ""},
      {std::string(R"({"note":"x","suggestions":[)") + kOne + "]}\n\t ",
       "Old|delete|T|R|-|-|-|[0];"},
      {R"({"suggestions":[{"confidence":0.7,"kind":" k ","action":"move","title":"","reason":"",)"
       R"("suggested_name":"n.pdf","suggested_folder":null,"warning":"careful",)"
       R"("file_indices":[3,3,18446744073709551615]}]})",
       " k |move|||'n.pdf'|-|'careful'|[3,3,18446744073709551615];"},
      {R"({"suggestions":[{"kind":"k","action":"a","title":"t","reason":"r","file_indices":[],)"
       R"("warning":null}]})",
       "k|a|t|r|-|-|-|[];"},
      {R"([[["k","rename","t","r","new.txt",null,null,[1,2]]]])",
       "k|rename|t|r|'new.txt'|-|-|[1,2];"},
      {R"({"suggestions":[{"kind":"k","action":"a","title":"t","reason":"r","file_indices":[-1]}]})",
       "error: invalid value: integer `-1`, expected u64 at line 1 column 84"},
      {R"({"suggestions":[{"kind":"k","action":"a","title":"t","reason":"r","file_indices":[1.0]}]})",
       "error: invalid type: floating point `1.0`, expected u64 at line 1 column 85"},
      {R"({"suggestions":[{"kind":"k","action":"a","title":"t","reason":"r","file_indices":["2"]}]})",
       "error: invalid type: string \"2\", expected u64 at line 1 column 85"},
      {R"({"suggestions":[{"kind":"k","action":"a","title":"t","reason":"r","file_indices":7}]})",
       "error: invalid type: integer `7`, expected a sequence at line 1 column 82"},
      {R"({"suggestions":[{"kind":"a","kind":"b"}]})",
       "error: duplicate field `kind` at line 1 column 34"},
      {R"({"suggestions":[{"action":"a","title":"t","reason":"r"}]})",
       "error: missing field `kind` at line 1 column 55"},
      {R"({"suggestions":[{"kind":"k","action":"a","title":"t","reason":"r"}]})",
       "error: missing field `file_indices` at line 1 column 66"},
      {R"({"suggestions":[{"title":5,"action":"a"}]})",
       "error: invalid type: integer `5`, expected a string at line 1 column 26"},
      {R"({"suggestions":{}})",
       "error: invalid type: map, expected a sequence at line 1 column 15"},
      {R"({"suggestions":[]} {"suggestions":[]})",
       "error: trailing characters at line 1 column 20"},
      {R"({"suggestions":[]} Here you go.)", "error: trailing characters at line 1 column 20"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"  \n ", "error: EOF while parsing a value at line 2 column 1"},
      {"```json\n{\"suggestions\":[]}\n```", "error: expected value at line 1 column 1"},
      {"5", "error: invalid type: integer `5`, expected struct AiSuggestionSet at line 1 column 1"},
      {"[]",
       "error: invalid length 0, expected struct AiSuggestionSet with 1 element at line 1 "
       "column 2"},
      {R"([[["k","a","t","r",null,null,null]]])",
       "error: invalid length 7, expected struct AiSuggestion with 8 elements at line 1 column 34"},
      {"{\"suggestions\":[]", "error: EOF while parsing an object at line 1 column 17"},
  };
  for (const Case& c : cases) {
    // The text goes straight to the parser, so the messages carry no prefix from a caller, and a
    // reply wrapped in a code fence fails at its first backtick.
    Result<AiSuggestionSet> got = parse_ai_suggestion_set(c.text);
    // Success and failure share one expected string; the "error: " prefix keeps a refused reply
    // from passing for a summary, above all for the empty set.
    EXPECT_EQ(got ? summary(*got) : "error: " + got.error_text(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace quillo::ai
