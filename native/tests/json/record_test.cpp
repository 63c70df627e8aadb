/*
 * Checks record declarations, which bind JSON keys to struct members, against text, parsed values
 * and written output. One RecordType serves every direction: from_text reports line and column,
 * from_value takes a value made by parse and reports no position, and to_json and to_value write.
 * The order of the declaration calls sets the positions in the array form and the order of the
 * keys in to_json. The tables compare exact messages, so a change in wording or position shows up
 * here.
 */
#include "lib/json/record.h"

#include <gtest/gtest.h>

#include <string>

namespace quillo::json {
namespace {

// The shape of an AI clean-up reply, declared here only to drive the reader.
struct Suggestion {
  std::string kind;
  std::string action;
  std::string title;
  std::string reason;
  // Stays empty when the key is absent or null. The array form still needs a null in its place.
  std::optional<std::string> suggested_name;
  std::optional<std::string> suggested_folder;
  std::optional<std::string> warning;
  // Required, though the list may be empty, and repeated numbers are kept as given.
  std::vector<uint64_t> file_indices;
};
struct SuggestionSet {
  // Required as well: an empty object is refused, an empty list is not.
  std::vector<Suggestion> suggestions;
};

// The order of these calls fixes the array form, where eight values stand without keys, and which
// absent member is named first: a suggestion lacking both kind and file_indices is reported as
// missing kind. The name given here appears in the messages.
const RecordType<Suggestion> kSuggestion =
    RecordType<Suggestion>("AiSuggestion")
        .text("kind", &Suggestion::kind)
        .text("action", &Suggestion::action)
        .text("title", &Suggestion::title)
        .text("reason", &Suggestion::reason)
        .opt_text("suggested_name", &Suggestion::suggested_name)
        .opt_text("suggested_folder", &Suggestion::suggested_folder)
        .opt_text("warning", &Suggestion::warning)
        .u64_list("file_indices", &Suggestion::file_indices);
// Defined after kSuggestion because objects in one source file are initialized in order of
// definition, and this one takes it as an argument.
const RecordType<SuggestionSet> kSet =
    RecordType<SuggestionSet>("AiSuggestionSet")
        .record_list("suggestions", &SuggestionSet::suggestions, kSuggestion);

// One suggestion object whose members after the first four are `rest`.
std::string suggestion(const std::string& rest) {
  // A comma already follows the fourth member, so rest can't be empty. This opening is 50 bytes
  // long, and the columns expected below depend on it.
  return R"({"kind":"k","action":"a","title":"t","reason":"r",)" + rest + "}";
}
// Puts 16 bytes in front, so the rest of a wrapped suggestion starts at column 67, and the 1 of
// "file_indices":[-1] falls on column 84.
std::string in_set(const std::string& s) { return R"({"suggestions":[)" + s + "]}"; }

TEST(JsonRecordText, ReadsRepliesThatFit) {
  struct Case {
    std::string text;
    size_t count;
    std::vector<uint64_t> first_indices;
    std::optional<std::string> first_warning;
  };
  // In the array form the outermost list is the set, the next its suggestions and the third one
  // suggestion, with null for each absent optional member. Repeated indices and the largest
  // unsigned 64-bit number come through unchanged, and whitespace around the reply is accepted.
  const Case cases[] = {
      {R"({"suggestions":[]})", 0, {}, std::nullopt},
      {" \n" + in_set(suggestion(R"("file_indices":[3,3])")) + "\r\n\t ", 1, {3, 3}, std::nullopt},
      {in_set(suggestion(R"("warning":null,"file_indices":[])")), 1, {}, std::nullopt},
      {in_set(suggestion(R"("warning":"careful","file_indices":[18446744073709551615])")),
       1,
       {18446744073709551615u},
       "careful"},
      // Unknown members anywhere, repeated unknown keys, any valid JSON as their value.
      {R"({"note":"x","note":[1,{"a":null}],"suggestions":[)" +
           suggestion(R"("confidence":0.9,"file_indices":[0])") + "]}",
       1,
       {0},
       std::nullopt},
      // Keys compare after their escapes are decoded.
      {R"({"sugg\u0065stions":[]})", 0, {}, std::nullopt},
      // The array forms.
      {R"([[["k","a","t","r",null,null,"w",[1]]]])", 1, {1}, "w"},
      {R"([[]])", 0, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = kSet.from_text(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error_text();
    ASSERT_EQ(r->suggestions.size(), c.count) << c.text;
    if (c.count == 0) continue;
    EXPECT_EQ(r->suggestions[0].file_indices, c.first_indices) << c.text;
    EXPECT_EQ(r->suggestions[0].warning, c.first_warning) << c.text;
    EXPECT_EQ(r->suggestions[0].kind, "k");
    EXPECT_EQ(r->suggestions[0].reason, "r");
  }
}

TEST(JsonRecordText, RefusesRepliesThatDoNotFit) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A scalar of the wrong kind is reported at its last byte, an object at the byte before its
  // brace: in place of the list, "x" gives column 18 and {} gives 15. A repeated key is refused
  // before its value is read, and an earlier null counts as an occurrence. A missing member is
  // reported at the closing brace. In the array form, too few values are an invalid length, while
  // extra ones are trailing characters.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"```json\n{\"suggestions\":[]}\n```", "expected value at line 1 column 1"},
      {R"({"suggestions":[]} and more)", "trailing characters at line 1 column 20"},
      {R"({"suggestions":[]}{})", "trailing characters at line 1 column 19"},
      {R"("x")", "invalid type: string \"x\", expected struct AiSuggestionSet at line 1 column 3"},
      {"null", "invalid type: null, expected struct AiSuggestionSet at line 1 column 4"},
      {"{}", "missing field `suggestions` at line 1 column 2"},
      {R"({"suggestions":"x"})",
       "invalid type: string \"x\", expected a sequence at line 1 "
       "column 18"},
      {R"({"suggestions":{}})", "invalid type: map, expected a sequence at line 1 column 15"},
      {R"({"suggestions":[7]})",
       "invalid type: integer `7`, expected struct AiSuggestion at "
       "line 1 column 17"},
      {R"({"suggestions":[{"kind":"a","kind":"b"}]})",
       "duplicate field `kind` at line 1 column 34"},
      {R"({"suggestions":[{"warning":null,"warning":null}]})",
       "duplicate field `warning` at line 1 column 41"},
      {R"({"suggestions":[],"suggestions":[]})",
       "duplicate field `suggestions` at line 1 column 31"},
      {R"({"suggestions":[{"action":"m","title":"t","reason":"r"}]})",
       "missing field `kind` at line 1 column 55"},
      {in_set(R"({"kind":"k","action":"a","title":"t","reason":"r"})"),
       "missing field `file_indices` at line 1 column 66"},
      {R"({"suggestions":[{"title":5}]})",
       "invalid type: integer `5`, expected a string at line "
       "1 column 26"},
      {in_set(suggestion(R"("file_indices":[-1])")),
       "invalid value: integer `-1`, expected u64 at line 1 column 84"},
      {in_set(suggestion(R"("file_indices":[1.0])")),
       "invalid type: floating point `1.0`, expected u64 at line 1 column 85"},
      {in_set(suggestion(R"("file_indices":["2"])")),
       "invalid type: string \"2\", expected u64 at line 1 column 85"},
      {in_set(suggestion(R"("file_indices":[18446744073709551616])")),
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 102"},
      {in_set(suggestion(R"("file_indices":{})")),
       "invalid type: map, expected a sequence at line 1 column 81"},
      {in_set(suggestion(R"("warning":7,"file_indices":[])")),
       "invalid type: integer `7`, expected a string at line 1 column 77"},
      {"[]", "invalid length 0, expected struct AiSuggestionSet with 1 element at line 1 column 2"},
      {R"([[["k","a","t","r",null,null,null]]])",
       "invalid length 7, expected struct AiSuggestion with 8 elements at line 1 column 34"},
      {"[[],1]", "trailing characters at line 1 column 5"},
      {"[[],]", "trailing comma at line 1 column 5"},
      {R"({"suggestions":[],})", "trailing comma at line 1 column 19"},
      {R"({"suggestions":[] "x":1})", "expected `,` or `}` at line 1 column 19"},
      {R"({"suggestions":[)", "EOF while parsing a list at line 1 column 16"},
      {R"({"suggestions":)", "EOF while parsing a value at line 1 column 15"},
      {R"({"note":tru})", "expected ident at line 1 column 12"},
      {R"({"note":"\q"})", "invalid escape at line 1 column 11"},
      // An unknown member fails as it would when read as a value.
      {R"({"note":[1,],"suggestions":[]})", "trailing comma at line 1 column 12"},
      {R"({"note":{"a":1,},"suggestions":[]})", "trailing comma at line 1 column 16"},
      {R"({"note":{"a":1,)", "EOF while parsing a value at line 1 column 15"},
      {R"({"note":-)", "EOF while parsing a value at line 1 column 9"},
  };
  for (const auto& c : cases) {
    auto r = kSet.from_text(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error_text(), c.message) << c.text;
  }
}

TEST(JsonRecordText, SkippedValuesNeedNoStack) {
  // An unknown member is checked without recursion, however deep it is.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The depth limit of parse doesn't apply to a skipped member: 100000 levels are far beyond it,
  // and the record still reads.
  EXPECT_TRUE(kSet.from_text(R"({"note":)" + deep + R"(,"suggestions":[]})").ok());
  // The error has to come from the innermost list: 8 bytes of opening, 100000 brackets and the 1
  // put the closing brace at column 100010.
  EXPECT_EQ(kSet.from_text(R"({"note":)" + std::string(100000, '[') + "1}").error_text(),
            "expected `,` or `]` at line 1 column 100010");
}

// A record read from a parsed value: members in key order, no positions.
struct Pair {
  std::string name;
  std::optional<int64_t> size;
  std::vector<std::string> tags;
};
// Three members, so the array form needs exactly three values, with null standing for an absent
// size.
const RecordType<Pair> kPair = RecordType<Pair>("Pair")
                                   .text("name", &Pair::name)
                                   .opt_i64("size", &Pair::size)
                                   .text_list("tags", &Pair::tags);

TEST(JsonRecordValue, MessagesCarryNoPosition) {
  struct Case {
    std::string json;
    std::string message;  // empty: reads
  };
  // A parsed object keeps its keys sorted, which decides what fails first: with tags and size both
  // wrong, size is named, though tags is written first and name is missing. 2^63 is one past the
  // largest signed number and so an invalid value, while 5.0 and 1e3 are an invalid type despite
  // being whole. parse makes -0 a double, so it is refused too.
  const Case cases[] = {
      {R"({"name":"a","tags":[]})", ""},
      {R"({"name":"a","size":null,"tags":["x"],"other":{"deep":[1]}})", ""},
      {R"(["a",-5,[]])", ""},
      {R"(["a",null,[],"extra"])", "invalid length 4, expected fewer elements in array"},
      {R"(["a",5])", "invalid length 2, expected struct Pair with 3 elements"},
      {"[]", "invalid length 0, expected struct Pair with 3 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct Pair"},
      {"true", "invalid type: boolean `true`, expected struct Pair"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Pair"},
      {R"({"tags":[]})", "missing field `name`"},
      {R"({})", "missing field `name`"},
      {R"({"name":null,"tags":[]})", "invalid type: null, expected a string"},
      // Members are read in key order: "size" comes before "tags".
      {R"({"tags":[1],"size":"9"})", "invalid type: string \"9\", expected i64"},
      {R"({"name":"a","tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"a","tags":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"name":"a","size":5.0,"tags":[]})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"name":"a","size":1e3,"tags":[]})",
       "invalid type: floating point `1000.0`, expected i64"},
      {R"({"name":"a","size":9223372036854775808,"tags":[]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"a","size":-9223372036854775808,"tags":[]})", ""},
      {R"({"name":"a","size":-0,"tags":[]})", "invalid type: floating point `-0.0`, expected i64"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.json);
    ASSERT_TRUE(v.ok()) << c.json;
    auto r = kPair.from_value(*v);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << c.json << ": " << r.error_text();
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error_text(), c.message) << c.json;
    }
  }
  auto r = kPair.from_value(*parse(R"(["n",-5,["x","y"]])"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->name, "n");
  EXPECT_EQ(r->size, -5);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(r->tags, (std::vector<std::string>{"x", "y"}));
}

TEST(JsonRecordValue, PlainValueReaders) {
  EXPECT_EQ(*read_u64(*parse("18446744073709551615")), 18446744073709551615u);
  // A negative integer has the right kind but not the right range, hence invalid value and not
  // invalid type.
  EXPECT_EQ(read_u64(*parse("-1")).error_text(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_u64(*parse("20.5")).error_text(),
            "invalid type: floating point `20.5`, expected u64");
  EXPECT_EQ(*read_i64(*parse("-1")), -1);
  EXPECT_EQ(read_i64(*parse("20.5")).error_text(),
            "invalid type: floating point `20.5`, expected i64");
  EXPECT_EQ(read_i64(*parse("\"20\"")).error_text(), "invalid type: string \"20\", expected i64");
  // Values built in code hold non-negative integers as signed ones; they read the same.
  EXPECT_EQ(*read_u64(nlohmann::json(int64_t{7})), 7u);
  EXPECT_EQ(read_text(nlohmann::json(int64_t{7})).error_text(),
            "invalid type: integer `7`, expected a string");
  // One bad element refuses the whole list, even after good ones.
  EXPECT_EQ(read_text_list(*parse(R"(["a",null])")).error_text(),
            "invalid type: null, expected a string");
  EXPECT_EQ(*read_text_list(*parse(R"(["a","b"])")), (std::vector<std::string>{"a", "b"}));
}

// Every kind of field, to drive the writer against the readers of the same declaration.
struct Inner {
  std::string label;
  // The defaulted comparison of Every compares its Inner members with ==, so it needs this one.
  bool operator==(const Inner&) const = default;
};
struct Every {
  std::string text;
  std::optional<std::string> opt_text;
  int64_t i64 = 0;
  std::optional<int64_t> opt_i64;
  uint64_t u64 = 0;
  std::vector<uint64_t> u64_list;
  std::vector<std::string> text_list;
  // Absent and empty differ here: the one is written as null, the other as [].
  std::optional<std::vector<std::string>> opt_text_list;
  Inner inner;
  std::vector<Inner> inners;
  bool operator==(const Every&) const = default;
};
const RecordType<Inner> kInner = RecordType<Inner>("Inner").text("label", &Inner::label);
// The keys given here, not the member names, appear in the JSON, in the order of these calls.
// kInner serves twice, for a single record and for a list.
const RecordType<Every> kEvery = RecordType<Every>("Every")
                                     .text("t", &Every::text)
                                     .opt_text("ot", &Every::opt_text)
                                     .i64("i", &Every::i64)
                                     .opt_i64("oi", &Every::opt_i64)
                                     .u64("u", &Every::u64)
                                     .u64_list("ul", &Every::u64_list)
                                     .text_list("tl", &Every::text_list)
                                     .opt_text_list("otl", &Every::opt_text_list)
                                     .record("in", &Every::inner, kInner)
                                     .record_list("ins", &Every::inners, kInner);

TEST(JsonRecordWrite, WritesTheDeclarationAndReadsBack) {
  struct Case {
    Every record;
    std::string text;
  };
  // The empty record writes all its keys, with null for absent optional members. In the filled one
  // an optional 0 and an optional empty list must not turn into null. The smallest integer is
  // spelled as a subtraction because 9223372036854775808 doesn't fit a signed 64-bit literal.
  const Case cases[] = {
      {Every{},
       R"({"t":"","ot":null,"i":0,"oi":null,"u":0,"ul":[],"tl":[],"otl":null,"in":{"label":""},)"
       R"("ins":[]})"},
      {Every{"a\"b",
             "x",
             -9223372036854775807 - 1,
             0,
             18446744073709551615u,
             {1, 2},
             {"p", "q"},
             std::vector<std::string>{},
             Inner{"n"},
             {Inner{"m"}, Inner{"o"}}},
       R"({"t":"a\"b","ot":"x","i":-9223372036854775808,"oi":0,"u":18446744073709551615,)"
       R"("ul":[1,2],"tl":["p","q"],"otl":[],"in":{"label":"n"},)"
       R"("ins":[{"label":"m"},{"label":"o"}]})"},
  };
  for (const Case& c : cases) {
    // The text already present shows that to_json appends and does not clear.
    std::string out = "prefix:";
    kEvery.to_json(c.record, out);
    EXPECT_EQ(out, "prefix:" + c.text);
    Result<Every> back = kEvery.from_text(c.text);
    ASSERT_TRUE(back.ok()) << back.error_text();
    EXPECT_EQ(*back, c.record) << c.text;
  }

  std::string list;
  // Both lists go into one string with nothing between them: a separator would be the caller's
  // concern.
  kInner.list_to_json({}, list);
  kInner.list_to_json({Inner{"a"}, Inner{"b"}}, list);
  EXPECT_EQ(list, R"([][{"label":"a"},{"label":"b"}])");
}

// A flag beside an optional number and a text: the boolean kind, and the generic-value form.
struct Flag {
  // Required, and only true or false will do: 1, null and "true" are refused.
  bool on = false;
  std::optional<int64_t> n;
  std::string label;
  bool operator==(const Flag&) const = default;
};
const RecordType<Flag> kFlag = RecordType<Flag>("Flag")
                                   .boolean("on", &Flag::on)
                                   .opt_i64("n", &Flag::n)
                                   .text("label", &Flag::label);

TEST(JsonRecordBoolean, ReadFromTextAndFromValue) {
  struct Case {
    std::string json;
    std::optional<Flag> want;
    std::string text_message;   // from_text, when `want` is empty
    std::string value_message;  // from_value, when `want` is empty
  };
  // Both readers must use the same wording and differ only in the position: for {"on":1 that is
  // column 7, where the 1 stands.
  const Case cases[] = {
      {R"({"on":true,"label":""})", Flag{true, std::nullopt, ""}, "", ""},
      {R"({"label":"x","n":null,"on":false})", Flag{false, std::nullopt, "x"}, "", ""},
      {R"([true,3,"y"])", Flag{true, 3, "y"}, "", ""},
      {R"({"on":1,"label":""})", std::nullopt,
       "invalid type: integer `1`, expected a boolean at line 1 column 7",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"on":null,"label":""})", std::nullopt,
       "invalid type: null, expected a boolean at line 1 column 10",
       "invalid type: null, expected a boolean"},
      {R"({"on":"true","label":""})", std::nullopt,
       "invalid type: string \"true\", expected a boolean at line 1 column 12",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"label":""})", std::nullopt, "missing field `on` at line 1 column 12",
       "missing field `on`"},
  };
  for (const Case& c : cases) {
    Result<Flag> text = kFlag.from_text(c.json);
    auto parsed = parse(c.json);
    // from_value needs a parsed value, so malformed JSON can't have a place in this table.
    ASSERT_TRUE(parsed.ok()) << c.json;
    Result<Flag> value = kFlag.from_value(*parsed);
    if (c.want) {
      ASSERT_TRUE(text.ok()) << c.json << ": " << text.error_text();
      ASSERT_TRUE(value.ok()) << c.json << ": " << value.error_text();
      EXPECT_EQ(*text, *c.want) << c.json;
      EXPECT_EQ(*value, *c.want) << c.json;
    } else {
      ASSERT_FALSE(text.ok()) << c.json;
      ASSERT_FALSE(value.ok()) << c.json;
      EXPECT_EQ(text.error_text(), c.text_message) << c.json;
      EXPECT_EQ(value.error_text(), c.value_message) << c.json;
    }
  }
  // Kept out of the table because parse refuses this text too. Column 10 is the brace, found where
  // the last letter of true was due.
  EXPECT_EQ(kFlag.from_text(R"({"on":tru})").error_text(), "expected ident at line 1 column 10");
}

TEST(JsonRecordValue, GenericFormHasTheWrittenKeysAndValidTexts) {
  std::string text;
  // FF is never valid in UTF-8; both ways of writing must put the three bytes of U+FFFD in its
  // place.
  const Flag flag{true, -4, "b\xFF"};
  kFlag.to_json(flag, text);
  EXPECT_EQ(text, "{\"on\":true,\"n\":-4,\"label\":\"b\xEF\xBF\xBD\"}");
  const nlohmann::json value = kFlag.to_value(flag);
  // The value itself holds the replaced text, not only its written form.
  EXPECT_EQ(value["label"].get<std::string>(), "b\xEF\xBF\xBD");
  // The generic value sorts its keys, so label comes first here, while to_json above keeps the
  // declared order.
  EXPECT_EQ(dump_compact(value), "{\"label\":\"b\xEF\xBF\xBD\",\"n\":-4,\"on\":true}");
  // An absent number is kept as null, not left out.
  EXPECT_EQ(dump_compact(kFlag.to_value(Flag{})), R"({"label":"","n":null,"on":false})");
}

}  // namespace
}  // namespace quillo::json
