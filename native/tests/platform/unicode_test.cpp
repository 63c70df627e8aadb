#include "lib/platform/unicode.h"

#include <gtest/gtest.h>

namespace quillo::platform {
namespace {

TEST(Unicode, ValidityAndLossyRepair) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {"", true, ""},
      {"plain.txt", true, "plain.txt"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false, "a" + r + "b"},
      {"\xC0\xAF", false, r + r},                  // overlong: each byte its own subpart
      {"\xED\xA0\x80", false, r + r + r},          // an encoded surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
      {"\xE2\x82", false, r},                      // truncated: one maximal subpart
      {"\xE2\x82x", false, r + "x"},
      {"\xF0\x9F\x98", false, r},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.bytes)));
  }
}

TEST(Unicode, FullLowerCasing) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Report.Final.PDF", "report.final.pdf"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ -> été
      // Final sigma: the last Σ of a word becomes ς, the others σ.
      {"\xCE\x9F\xCE\xA3\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x83\xCE\xBF\xCF\x82"},
      // İ lower-cases to i plus a combining dot in the root locale (one to two code points).
      {"\xC4\xB0", "i\xCC\x87"},
      {"PROGRAM FILES", "program files"},
      {"a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
  EXPECT_EQ(to_ascii_lower("\xC3\x89TE.TXT"), "\xC3\x89te.txt");
}

TEST(Unicode, TrimsWhiteSpacePropertyOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n word \n", "word"},
      {"\xE3\x80\x80wide\xE3\x80\x80", "wide"},  // U+3000 ideographic space
      {"\xC2\xA0nbsp\xC2\x85", "nbsp"},          // U+00A0, U+0085
      {"\xE2\x80\x8Bzw", "\xE2\x80\x8Bzw"},      // U+200B is not White_Space
      {" in side ", "in side"},
      {"\xFF ", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Unicode, CharacterClasses) {
  struct Case {
    char32_t cp;
    bool alphabetic, numeric;
  };
  const Case cases[] = {
      {U'a', true, false},      {U'Z', true, false},
      {U'\u00E9', true, false}, {U'\u4E2D', true, false},  // CJK ideograph
      {U'7', false, true},      {U'\u0663', false, true},  // Arabic-Indic digit three (Nd)
      {U'\u2163', true, true},   // Roman numeral four (Nl, also Alphabetic)
      {U'\u00BD', false, true},  // one half (No)
      {U'_', false, false},     {U'-', false, false},
      {U' ', false, false},     {U'\u0301', false, false},  // combining acute: neither
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_alphabetic(c.cp), c.alphabetic) << std::hex << static_cast<uint32_t>(c.cp);
    EXPECT_EQ(is_numeric(c.cp), c.numeric) << std::hex << static_cast<uint32_t>(c.cp);
  }
}

TEST(Unicode, DecodeAndEncodeRoundTrip) {
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  const std::u32string cps = decode_utf8(text);
  EXPECT_EQ(cps, (std::u32string{U'a', U'\u00E9', U'\u4E2D', U'\U0001F600'}));
  std::string back;
  for (char32_t cp : cps) append_utf8(back, cp);
  EXPECT_EQ(back, text);
  EXPECT_EQ(decode_utf8("x\xFFy"), (std::u32string{U'x', kReplacementChar, U'y'}));
}

}  // namespace
}  // namespace quillo::platform
