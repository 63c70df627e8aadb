/*
 * Runs the argument readers over one shared list of JSON values and checks how each reader judges
 * each value. A value is put under the key "v", read, and reduced to a short word such as "ok 42",
 * "none", "missing" or "invalid", which is compared with a table holding one column per reader.
 * The values and the table are matched by position, so a new value needs a row at the same place
 * in both. Further tests pin the full wording of refusals and the exact matching of keys.
 */
#include "lib/commands/args.h"

#include <gtest/gtest.h>

namespace quillo::commands {
namespace {

using nlohmann::json;

// Each value as the page would send it, parsed from JSON text, under the key "v"; absent means
// no key at all.
struct Value {
  const char* label;
  // Empty means the key is left out, which is not the same as the text "null": a required text is
  // "missing" in the first case and "invalid" in the second.
  std::optional<std::string> text;
};
// The numbers sit on both sides of the signed and unsigned 64-bit limits. 2.0 and 1e2 are whole in
// value, but the parser stores them as floating point, as it does 2^64, which fits no 64-bit
// integer; the readers refuse all three.
const Value kValues[] = {
    {"missing", std::nullopt},
    {"null", "null"},
    {"true", "true"},
    {"20.5", "20.5"},
    {"2.0", "2.0"},
    {"1e2", "1e2"},
    {"-1", "-1"},
    {"0", "0"},
    {"42", "42"},
    {"2^63-1", "9223372036854775807"},
    {"-2^63", "-9223372036854775808"},
    {"2^63", "9223372036854775808"},
    {"2^64-1", "18446744073709551615"},
    {"2^64", "18446744073709551616"},
    {"string", "\"a b \""},
    {"digits string", "\"12\""},
    {"empty array", "[]"},
    {"text array", "[\"a\",\"b\"]"},
    {"mixed array", "[\"a\",1]"},
    {"object", "{}"},
};

json args_with(const Value& v) {
  json args = json::object();
  // Starting from an explicit empty object matters, since a default json would be null and not an
  // object without keys.
  if (v.text) args["v"] = json::parse(*v.text);
  return args;
}

// What a reader made of a value: "ok <value>", "none", "missing" or "invalid".
template <class T>
std::string outcome(const Result<T>& r, const std::function<std::string(const T&)>& show) {
  if (r.ok()) return show(r.value());
  // Compares the whole message, so "missing" also vouches for its wording, command and key.
  if (r.error_text() == missing_argument_text("cmd", "v")) return "missing";
  // Any other refusal must at least start with the common prefix. The detail after it differs by
  // reader and is checked in the next test.
  EXPECT_EQ(r.error_text().rfind("Command cmd got an invalid argument v: ", 0), 0u)
      << r.error_text();
  return "invalid";
}

// The required readers tell missing from null, whereas the optional ones give "none" for both. An
// optional reader still refuses a present value of the wrong kind instead of treating it as
// absent.
TEST(ArgumentReaders, AcceptExactlyTheirKinds) {
  struct Expect {
    const char* label;
    std::string text, list, integer, optional_integer, count, optional_text;
  };
  const std::string I = "invalid";
  const std::string M = "missing";
  const std::string N = "none";
  const Expect table[] = {
      // label          text        list       integer     opt int        count        opt text
      {"missing", M, M, M, N, N, N},
      {"null", I, I, I, N, N, N},
      {"true", I, I, I, I, I, I},
      {"20.5", I, I, I, I, I, I},
      {"2.0", I, I, I, I, I, I},
      {"1e2", I, I, I, I, I, I},
      {"-1", I, I, "ok -1", "ok -1", I, I},
      {"0", I, I, "ok 0", "ok 0", "ok 0", I},
      {"42", I, I, "ok 42", "ok 42", "ok 42", I},
      {"2^63-1", I, I, "ok 9223372036854775807", "ok 9223372036854775807", "ok 9223372036854775807",
       I},
      {"-2^63", I, I, "ok -9223372036854775808", "ok -9223372036854775808", I, I},
      {"2^63", I, I, I, I, "ok 9223372036854775808", I},
      {"2^64-1", I, I, I, I, "ok 18446744073709551615", I},
      {"2^64", I, I, I, I, I, I},
      {"string", "ok a b ", I, I, I, I, "ok a b "},
      {"digits string", "ok 12", I, I, I, I, "ok 12"},
      {"empty array", I, "ok []", I, I, I, I},
      {"text array", I, "ok [a,b]", I, I, I, I},
      {"mixed array", I, I, I, I, I, I},
      {"object", I, I, I, I, I, I},
  };
  // Checked before the loop, which uses one index for both arrays and would otherwise run past the
  // shorter one.
  ASSERT_EQ(std::size(table), std::size(kValues));
  for (size_t i = 0; i < std::size(kValues); ++i) {
    const Value& v = kValues[i];
    const Expect& e = table[i];
    // Stops at the first row out of step, since later comparisons would set a value against the
    // expectations of another.
    ASSERT_STREQ(v.label, e.label);
    SCOPED_TRACE(v.label);
    const json args = args_with(v);
    auto text = [](const std::string& s) { return "ok " + s; };
    auto opt_text = [](const std::optional<std::string>& s) { return s ? "ok " + *s : "none"; };
    auto list = [](const std::vector<std::string>& l) {
      std::string out = "ok [";
      // Puts a comma before all items but the first, so ["a","b"] shows as "ok [a,b]" and an empty
      // list as "ok []".
      for (size_t k = 0; k < l.size(); ++k) out += (k ? "," : "") + l[k];
      return out + "]";
    };
    auto integer = [](const int64_t& n) { return "ok " + std::to_string(n); };
    auto opt_integer = [](const std::optional<int64_t>& n) {
      return n ? "ok " + std::to_string(*n) : "none";
    };
    auto count = [](const std::optional<uint64_t>& n) {
      return n ? "ok " + std::to_string(*n) : "none";
    };
    // The type is spelled out in these calls because a lambda is not a std::function, so the
    // compiler could not deduce T from it.
    EXPECT_EQ(outcome<std::string>(read_text(args, "cmd", "v"), text), e.text);
    EXPECT_EQ(outcome<std::vector<std::string>>(read_text_list(args, "cmd", "v"), list), e.list);
    EXPECT_EQ(outcome<int64_t>(read_integer(args, "cmd", "v"), integer), e.integer);
    EXPECT_EQ(outcome<std::optional<int64_t>>(read_optional_integer(args, "cmd", "v"), opt_integer),
              e.optional_integer);
    EXPECT_EQ(outcome<std::optional<uint64_t>>(read_optional_count(args, "cmd", "v"), count),
              e.count);
    EXPECT_EQ(outcome<std::optional<std::string>>(read_optional_text(args, "cmd", "v"), opt_text),
              e.optional_text);
  }
}

TEST(ArgumentReaders, RejectionsNameTheKeyTheCommandAndWhatWasFound) {
  // The id is 2^63, one more than the largest signed value. There is no "path" here, and the
  // similar "paths" must not stand in for it below.
  const json args = json::parse(R"({"limit":20.5,"id":9223372036854775808,"paths":["a",7]})");
  EXPECT_EQ(read_integer(args, "recent_files", "limit").error_text(),
            "Command recent_files got an invalid argument limit: expected an integer in the "
            "signed 64-bit range, found the number 20.5");
  EXPECT_EQ(read_integer(args, "remove_scan_root", "id").error_text(),
            "Command remove_scan_root got an invalid argument id: expected an integer in the "
            "signed 64-bit range, found the integer 9223372036854775808");
  // Items are counted from 0, so the 7 in second place is item 1. One bad item refuses the whole
  // list.
  EXPECT_EQ(read_text_list(args, "files_by_paths", "paths").error_text(),
            "Command files_by_paths got an invalid argument paths: item 1: expected a string, "
            "found the integer 7");
  EXPECT_EQ(read_text(args, "open_file", "path").error_text(),
            "Command open_file is missing its argument path.");
  EXPECT_EQ(
      read_optional_count(json::parse(R"({"limit":-1})"), "find_duplicates", "limit").error_text(),
      "Command find_duplicates got an invalid argument limit: expected an integer from 0 "
      "to 18446744073709551615, found the integer -1");
}

// A key in the wrong case counts as absent. A required reader then fails, but an optional one
// quietly gives nullopt, so a misspelt optional key raises no error.
TEST(ArgumentReaders, KeysAreMatchedExactly) {
  const json args = json::parse(R"({"Path":"/a","parentpath":"/b"})");
  EXPECT_FALSE(read_text(args, "open_file", "path").ok());
  const auto parent = read_optional_text(args, "list_folder_children", "parentPath");
  ASSERT_TRUE(parent.ok());
  EXPECT_EQ(*parent, std::nullopt);
}

}  // namespace
}  // namespace quillo::commands
