/*
 * Checks that written JSON is exact to the byte and stays valid when strings hold broken UTF-8.
 * append_string and Writer add to the caller's string, and Writer keeps keys in call order;
 * dump_compact and dump_pretty take a generic value, whose keys are sorted. Output with replaced
 * bytes also goes back through parse, which refuses invalid UTF-8.
 */
#include "lib/json/writer.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/json/reader.h"

namespace quillo::json {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(JsonWriter, StringsAreEscapedAndInvalidUtf8Replaced) {
  struct Case {
    std::string text;
    std::string json;
  };
  // A sequence cut short gives one mark for all its bytes, whereas the encoded surrogate gives one
  // for each of its three. Literals are split before b because the hex escape would otherwise take
  // it as another digit.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"C:\\Users\\a \"b\"", R"("C:\\Users\\a \"b\"")"},
      {"\b\f\n\r\t\x01\x1f\x7f/", R"("\b\f\n\r\t\u0001\u001f)"
                                  "\x7f/\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a\xFF"
       "b",
       "\"a" + kFFFD + "b\""},
      {"a\xF0\x9F\x98"
       "b",
       "\"a" + kFFFD + "b\""},                                // one cut-off sequence: one mark
      {"\xC0\xAF", "\"" + kFFFD + kFFFD + "\""},              // overlong form
      {"\xED\xA0\x80", "\"" + kFFFD + kFFFD + kFFFD + "\""},  // encoded surrogate
      {"end\xE2\x82", "\"end" + kFFFD + "\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_string(out, c.text);
    EXPECT_EQ(out, c.json);
    EXPECT_TRUE(parse(out).ok()) << out;
  }
}

TEST(JsonWriter, CompactKeysInWrittenOrder) {
  std::string out = "x=";
  Writer w(out);
  w.begin_object();
  w.key("z");
  w.integer(-3);
  w.key("a");
  w.begin_array();
  w.unsigned_integer(18446744073709551615u);
  w.boolean(false);
  w.null();
  w.begin_object();
  w.end_object();
  w.string_list({});
  w.end_array();
  w.key("o");
  w.optional_string(std::nullopt);
  w.key("p");
  w.optional_integer(5);
  w.end_object();
  // Compared while w is still alive, so no text may be held back until it is destroyed.
  EXPECT_EQ(out, R"(x={"z":-3,"a":[18446744073709551615,false,null,{},[]],"o":null,"p":5})");
}

TEST(JsonWriter, GenericValuesSortKeysByByte) {
  auto v = parse(R"({"b":1,"a":{"y":[],"x":{}},"B":1.5,"_":"\u0001"})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(dump_compact(*v), R"({"B":1.5,"_":"\u0001","a":{"x":{},"y":[]},"b":1})");
  EXPECT_EQ(dump_pretty(*v),
            "{\n"
            "  \"B\": 1.5,\n"
            "  \"_\": \"\\u0001\",\n"
            "  \"a\": {\n"
            "    \"x\": {},\n"
            "    \"y\": []\n"
            "  },\n"
            "  \"b\": 1\n"
            "}");
  EXPECT_EQ(dump_pretty(nlohmann::json::array({1, nlohmann::json::array({2})})),
            "[\n  1,\n  [\n    2\n  ]\n]");
  EXPECT_EQ(dump_pretty(nlohmann::json::object()), "{}");
}

TEST(JsonWriter, GenericValuesNeverProduceInvalidJson) {
  // Broken bytes stand in a key as well as in a text, since both are written as strings.
  nlohmann::json v = {{"name",
                       "a\xFF\xF0\x9F"
                       "b"},
                      {"k\xC0", 1}};
  for (const std::string& out : {dump_compact(v), dump_pretty(v)}) {
    auto back = parse(out);
    ASSERT_TRUE(back.ok()) << back.error_text();
    EXPECT_NE(back->dump().find(kFFFD), std::string::npos);
  }
}

}  // namespace
}  // namespace quillo::json
