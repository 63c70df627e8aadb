// Unicode text helpers: UTF-8 checking and repair, full lower-casing, white-space trimming and
// the character classes that word splitting needs. Texts are UTF-8 in std::string; code points
// are char32_t. Nothing here touches the OS or keeps state; every function may run on any thread.
#pragma once

#include <string>
#include <string_view>

namespace quillo::platform {

// The replacement character that lossy conversion puts in place of each bad sequence.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence. The empty text is valid.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as valid UTF-8: every maximal ill-formed subpart is replaced by one U+FFFD (the
// standard "best practice" substitution). Valid input comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

// One decoding step at `i` (below bytes.size()): true with the code point and its length for a
// well-formed sequence; false with the length of the maximal ill-formed subpart there (at least
// 1), which one U+FFFD stands for. Every decoder of the program steps with this, so they all
// accept and replace exactly the same bytes.
bool decode_utf8_step(std::string_view bytes, size_t i, char32_t& cp, size_t& len);

// Decodes valid UTF-8 into code points; ill-formed subparts decode as U+FFFD (as lossy_utf8).
std::u32string decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of `cp` to `out` (a surrogate or value above U+10FFFF appends U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// Full Unicode lower-casing (root locale, with context rules such as the final sigma); ASCII
// text takes a fast path. Ill-formed input is first repaired as by lossy_utf8.
std::string to_lower(std::string_view text);

// ASCII-only lower-casing: A-Z become a-z, every other byte stays.
std::string to_ascii_lower(std::string_view text);

// `text` without leading and trailing characters of the White_Space property (U+0020, tabs,
// line breaks, U+0085, U+00A0, U+3000, ...). Returns a view into `text`; ill-formed bytes at
// the edges are not white space and stay.
std::string_view trim_white_space(std::string_view text);

// True for code points with the White_Space property.
bool is_white_space(char32_t cp);

// True for code points with the Alphabetic property.
bool is_alphabetic(char32_t cp);

// True for code points of the general categories Nd, Nl and No.
bool is_numeric(char32_t cp);

// Alphabetic or numeric.
inline bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

}  // namespace quillo::platform
