/*
 * Runs small JSON texts through the reader and compares each outcome as a string: <ok> for
 * success, otherwise the exact message, line and column. Most tables go through parse, which
 * builds a value. Two helpers drive a TextReader instead, reading or skipping one value before
 * end() must accept the rest, so that both paths are held to the same messages. Number kinds, the
 * nesting limit, decoding and describe_value have tables of their own.
 */
#include "lib/json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quillo::json {
namespace {

// A text that parses by mistake comes back as <ok>, which matches no expected message, so the
// comparison fails and shows why.
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  return r.ok() ? std::string("<ok>") : r.error_text();
}

TEST(JsonReader, SyntaxFailuresGiveTheirMessageAndPosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"```json\n{}\n```", "expected value at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"[\n  1,\n]", "trailing comma at line 3 column 1"},
      {"{\r\n\"a\": [1,\n 2 3]}", "expected `,` or `]` at line 3 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.message) << "text: " << c.text;
  }
}

// end() runs only after a value was read, so a good value with more behind it, as in {"a":1 }x, is
// an error too.
std::string read_outcome(std::string_view text) {
  TextReader reader(text);
  nlohmann::json value;
  return reader.read_value(value) && reader.end() ? "<ok>" : reader.error_text();
}
// Must keep the same steps as read_outcome, or comparing the two would say nothing about the
// reader.
std::string skip_outcome(std::string_view text) {
  TextReader reader(text);
  return reader.skip_value() && reader.end() ? "<ok>" : reader.error_text();
}

TEST(JsonReader, CheckingAValueFailsAsReadingItDoes) {
  // Record readers check unknown members without building them; a malformed one must be
  // refused with the message and position reading it would give.
  const std::string_view texts[] = {
      "[1,]",       "{\"a\":1,}", "{\"a\":1,", "[1,",         "-",     "[1.",       "{\"a\":1e",
      "[-a]",       "{\"a\" 1}",  "[1 2]",     "{\"a\":1 }x", "{1:2}", "[\"\\x\"]", "[tru]",
      "[\"a\tb\"]", "{\"a\":[}",  "",          "[{}]]",       "01",    "1.a",       "[[[",
  };
  for (std::string_view text : texts) {
    // Without this check a text that both paths accept would pass the comparison below as <ok>
    // against <ok>.
    EXPECT_NE(read_outcome(text), "<ok>") << text;
    EXPECT_EQ(skip_outcome(text), read_outcome(text)) << text;
  }
  // What checking leaves out on purpose: decoding strings, converting numbers, the depth limit.
  const std::string passes[] = {"\"\xff\"", "[\"\\uDC00\"]", "{\"\\uD800\":1}", "1e400",
                                std::string(200, '[') + std::string(200, ']')};
  for (const std::string& text : passes) {
    // Reading has to refuse these, or they would no longer show a difference; 200 brackets exceed
    // the 127 levels it accepts.
    EXPECT_NE(read_outcome(text), "<ok>") << text;
    EXPECT_EQ(skip_outcome(text), "<ok>") << text;
  }
}

TEST(JsonReader, NumbersKeepIntegersAndFloatsApart) {
  using T = nlohmann::json::value_t;
  struct Case {
    std::string text;
    T type;
    std::string shown;  // dump of the value
  };
  // Whole numbers are unsigned from 0 to 2^64-1 and signed from -1 down to -2^63; one step past
  // either end gives a double, not an error. -0 is a double because an integer can't hold its
  // sign. 1e-400 underflows to 0.0, although 1e400 is refused as out of range.
  const Case cases[] = {
      {"0", T::number_unsigned, "0"},
      {"7", T::number_unsigned, "7"},
      {"-7", T::number_integer, "-7"},
      {"9223372036854775807", T::number_unsigned, "9223372036854775807"},
      {"9223372036854775808", T::number_unsigned, "9223372036854775808"},
      {"18446744073709551615", T::number_unsigned, "18446744073709551615"},
      {"-9223372036854775808", T::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", T::number_float, "-9.223372036854776e+18"},
      {"18446744073709551616", T::number_float, "1.8446744073709552e+19"},
      {"-0", T::number_float, "-0.0"},
      {"1e2", T::number_float, "100.0"},
      {"1E+2", T::number_float, "100.0"},
      {"5.0", T::number_float, "5.0"},
      {"-1.5e-3", T::number_float, "-0.0015"},
      {"1e-400", T::number_float, "0.0"},
      {"0e999", T::number_float, "0.0"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error_text();
    // 7 dumps the same whether signed or unsigned, so the kind needs its own check.
    EXPECT_EQ(r->type(), c.type) << c.text;
    EXPECT_EQ(r->dump(), c.shown) << c.text;
  }
  // -0.0 compares equal to 0.0, so the sign bit is examined instead.
  EXPECT_TRUE(std::signbit(parse("-0")->get<double>()));
}

TEST(JsonReader, NestingBeyondTheLimitIsRefused) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(127)).ok());
  // The 128th opening bracket is refused as it is met, so deeper nesting reports the same column.
  EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(parse_error(nested(129)), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each level adds five bytes: 127 levels fill 635 columns, and the 128th brace stands at 636.
  // The limit is hit before the missing closing braces matter.
  for (int i = 0; i < 200; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
  // Far deeper than any stack would allow when read recursively.
  EXPECT_EQ(parse_error(std::string(1'000'000, '[')),
            "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, ValuesAndStrings) {
  // The surrogate pair becomes one four-byte character and the escaped slash a plain one;
  // whitespace on both sides is allowed.
  auto r = parse(
      " {\"b\": [true, false, null], \"a\": \"x\\u00e9\\ud83d\\ude00\\/\\\"\", "
      "\"B\": {}, \"b\": 1} \n");
  ASSERT_TRUE(r.ok()) << r.error_text();
  // Keys in ascending byte order, a repeated key keeps its last value.
  EXPECT_EQ(r->dump(), "{\"B\":{},\"a\":\"x\xC3\xA9\xF0\x9F\x98\x80/\\\"\",\"b\":1}");
  // The length is given explicitly because a literal holding only a NUL would convert to an empty
  // string.
  EXPECT_EQ(parse("\"\\u0000\"")->get<std::string>(), std::string(1, '\0'));
  EXPECT_EQ(parse("\"\\b\\f\\n\\r\\t\"")->get<std::string>(), "\b\f\n\r\t");
  EXPECT_EQ(parse("[]")->dump(), "[]");
}

TEST(JsonReader, MessageTextsOfValues) {
  struct Case {
    std::string json;
    std::string described;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"7", "integer `7`"},
      {"-7", "integer `-7`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"10.0", "floating point `10.0`"},
      {"1e3", "floating point `1000.0`"},
      {"-0", "floating point `-0.0`"},
      {"0.001", "floating point `0.001`"},
      {"0.00001", "floating point `0.00001`"},
      {"0.000001", "floating point `1e-6`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"1e16", "floating point `1e16`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"123.456", "floating point `123.456`"},
      {"\"a\\\"b\\\\c\\n\\t\\u0001\"", "string \"a\\\"b\\\\c\\n\\t\\u{1}\""},
      {"\"caf\\u00e9 it's\"", "string \"caf\xC3\xA9 it's\""},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.json);
    ASSERT_TRUE(r.ok()) << c.json;
    EXPECT_EQ(describe_value(*r), c.described) << c.json;
  }
}

}  // namespace
}  // namespace quillo::json
