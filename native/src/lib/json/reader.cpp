/*
 * Turns JSON text into values, or into a failure message that carries a line and column. A caller
 * either reads a whole value in one loop (scan) or opens a container, steps through its elements
 * or members and closes it; both routes use the same stepping functions. They share a byte
 * position in the text, a stack with an entry per open container, a depth counter and a single
 * stored failure. Steps return false on failure and the first failure recorded is the one kept, so
 * a caller can return at once and fetch the text later. Whoever opens a container must also close
 * it, since both the stack and the depth are adjusted at each end.
 */
#include "lib/json/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/platform/unicode.h"

namespace quillo::json {
namespace {

// The wording of syntax failures. error_text appends the position, so none of these texts mentions
// one.
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is no hex digit; the caller has to test for that before adding the
// result into a number.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters the messages show as \u{..} because they would not be visible as themselves.
bool shown_escaped(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x300 && cp <= 0x36F) ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

std::string integer_text(uint64_t u) { return "integer `" + std::to_string(u) + "`"; }
std::string integer_text(int64_t i) { return "integer `" + std::to_string(i) + "`"; }
std::string float_text(double f) { return "floating point `" + format_float_for_message(f) + "`"; }

}  // namespace

// Lays a double out so that a message cannot confuse it with an integer: a finite value gets
// either a decimal point or an exponent, so 1 is shown as 1.0.
std::string format_float_for_message(double value) {
  if (value != value) return "NaN";
  if (value == std::numeric_limits<double>::infinity()) return "inf";
  if (value == -std::numeric_limits<double>::infinity()) return "-inf";
  std::string out;
  // The sign bit is tested instead of comparing with zero, because -0.0 is not less than zero and
  // would lose its sign.
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0) return out + "0.0";
  // The shortest round-trip digits, then laid out in plain notation where that stays short.
  char buf[64];
  // Without a precision argument to_chars writes the fewest digits that read back as the same
  // double. They come to far less than 64 characters, so the buffer cannot run out.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // The exponent is written with a sign and at least two digits, such as +03; stoi takes both,
  // giving 3.
  const int exp10 = std::stoi(std::string(sci.substr(e + 1)));
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
  // The number of zeros to add between the last digit and the decimal point; negative when digits
  // lie behind the point. 1500 is 1.5e+03, so the digits are 15, kk is 4 and k is 2. For 1234.5
  // the digits are 12345, kk is 4 and k is -1.
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    // Whole numbers below 10^16: 1500 becomes 15, two zeros and .0. 1e16 has kk 17 and falls
    // through to the exponent form.
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12345 with kk 4 gives 1234.5.
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions: 0.00012 is 1.2e-04, so kk is -3 and three zeros go before 12. At 1.2e-06 kk
    // is -5 and the exponent form takes over.
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    // Written from the number, so without the plus sign or padding of to_chars: 1.5e+20 ends up as
    // 1.5e20.
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

namespace {

// A text as the messages quote it: in double quotes, with backslash, quotation mark and control
// characters escaped.
std::string quote_for_message(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t n;
    const bool valid = platform::decode_utf8_step(text, i, cp, n);
    if (!valid) {
      // A byte that does not decode is replaced and counted as one byte long, so the loop moves on
      // and picks up again at the very next byte.
      cp = platform::kReplacementChar;
      n = 1;
    }
    switch (cp) {
      case 0:
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (shown_escaped(cp)) {
          std::string hex;
          // Takes the hex digits from the low end and puts each in front, without padding: 0x1B
          // gives 1b. Zero would leave the braces empty, but it has its own case above.
          for (uint32_t v = cp; v != 0; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
          out += "\\u{" + hex + "}";
        } else if (!valid) {
          // The raw bytes must not be copied here, or the message itself would be invalid UTF-8.
          platform::append_utf8(out, platform::kReplacementChar);
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace

// Names a value in the same words peek_invalid_type uses for one still in the text, so a type
// mismatch reads alike in both situations. Containers are only named, not printed.
std::string describe_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      return "null";
    case T::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_unsigned:
      return integer_text(value.get<uint64_t>());
    case T::number_integer:
      return integer_text(value.get<int64_t>());
    case T::number_float:
      return float_text(value.get<double>());
    case T::string:
      return "string " + quote_for_message(value.get_ref<const std::string&>());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
  }
  return "null";
}

Result<nlohmann::json> parse(std::string_view text) {
  TextReader reader(text);
  nlohmann::json value;
  // The value has to be the whole text: for "1 2" read_value succeeds with 1 and end() then fails
  // on the 2.
  if (!reader.read_value(value) || !reader.end()) return make_error(reader.error_text());
  return value;
}

// ---- failures ----

bool TextReader::fail_at(std::string_view message, size_t index) {
  // Later failures are dropped, because they tend to follow from the first. The result is false in
  // either case, so callers can return the call directly.
  if (error_) return false;
  Failure f;
  f.message = std::string(message);
  f.positioned = true;
  size_t start_of_line = 0;
  const size_t nl = text_.substr(0, index).rfind('\n');
  if (nl != std::string_view::npos) start_of_line = nl + 1;
  f.line = 1;
  for (size_t i = 0; i < start_of_line; ++i) {
    if (text_[i] == '\n') ++f.line;
  }
  f.column = index - start_of_line;
  error_ = std::move(f);
  return false;
}

// Places a failure at a byte that was looked at but not taken, counting it as if read, which makes
// the column 1-based. At the end of the text there is no such byte, hence the cap.
bool TextReader::fail_peek(std::string_view message) {
  return fail_at(message, std::min(text_.size(), index_ + 1));
}

// Stores a failure about a value's meaning before its place is known; fix_position adds the place.
// Like fail_at, it leaves an earlier failure alone.
void TextReader::fail_unpositioned(std::string message) {
  if (error_) return;
  error_ = Failure{std::move(message)};
}

// Gives a stored failure the position the reader has at this moment, so when it is called decides
// the line and column. A failure that already has a position keeps it.
void TextReader::fix_position() {
  if (!error_ || error_->positioned) return;
  Failure f = std::move(*error_);
  // fail_at ignores new failures while one is stored, so the old one has to be taken out first.
  error_.reset();
  fail_at(f.message, index_);
}

bool TextReader::fail_type(const std::string& found, std::string_view expected) {
  fail_unpositioned("invalid type: " + found + ", expected " + std::string(expected));
  fix_position();
  return false;
}

std::string TextReader::error_text() const {
  if (!error_) return {};
  if (!error_->positioned) return error_->message;
  return error_->message + " at line " + std::to_string(error_->line) + " column " +
         std::to_string(error_->column);
}

// ---- white space, nesting ----

std::optional<unsigned char> TextReader::skip_ws() {
  while (true) {
    const auto c = peek();
    // These four are the only white space JSON allows. The first other byte is returned but left
    // unread, and an empty result means the end of the text.
    if (c && (*c == ' ' || *c == '\n' || *c == '\t' || *c == '\r')) {
      eat();
      continue;
    }
    return c;
  }
}

// Counts one level of nesting down; each success needs a matching leave(). With the counter at 3,
// two levels open and the third fails.
bool TextReader::enter() {
  if (--remaining_depth_ == 0) {
    // A refused level is given back here, since the caller does not call leave() after a failure.
    ++remaining_depth_;
    return fail_peek(kRecursionLimit);
  }
  return true;
}

// Checks the remaining letters of null, true or false after the caller took the first. What
// follows the word is not examined: in "nullx" the x is left for the next step to refuse.
bool TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    const auto c = next();
    if (!c) return fail(kEofValue);
    if (*c != static_cast<unsigned char>(expected)) return fail(kExpectedIdent);
  }
  return true;
}

// ---- numbers ----

bool TextReader::eat_digits() {
  bool any = false;
  while (is_digit(peek_or_null())) {
    eat();
    any = true;
  }
  return any;
}

// True only says that a mark and perhaps a sign were taken. The caller still has to demand a
// digit, or "1e+" would pass.
bool TextReader::eat_exponent_mark() {
  const unsigned char p = peek_or_null();
  if (p != 'e' && p != 'E') return false;
  eat();
  const unsigned char sign = peek_or_null();
  if (sign == '+' || sign == '-') eat();
  return true;
}

// Checks the grammar and leaves the position just past the number, converting nothing, so skipping
// a value can use it alone. A point or an exponent makes the number non-integral, even in 1.0 or
// 1e2.
bool TextReader::scan_number(bool& integral) {
  if (peek_or_null() == '-') eat();
  const auto c = next();
  if (!c) return fail(kEofValue);
  if (*c == '0') {
    // A leading zero must stand alone, so 01 is refused at the 1.
    if (is_digit(peek_or_null())) return fail_peek(kInvalidNumber);
  } else if (is_digit(*c)) {
    eat_digits();
  } else {
    return fail(kInvalidNumber);
  }
  integral = true;
  if (peek_or_null() == '.') {
    integral = false;
    eat();
    // "1." at the end of the text counts as cut short, while "1.x" is malformed.
    if (!eat_digits()) return fail_peek(peek() ? kInvalidNumber : kEofValue);
  }
  if (eat_exponent_mark()) {
    integral = false;
    const auto d = next();
    if (!d) return fail(kEofValue);
    if (!is_digit(*d)) return fail(kInvalidNumber);
    eat_digits();
  }
  return true;
}

// Converts the text from start to the current position, so it must directly follow a successful
// scan_number. Non-negative integers become unsigned, negative ones signed, and whatever fits
// neither becomes a double.
bool TextReader::number_value(size_t start, bool integral, Number& out) {
  if (integral) {
    const bool positive = text_[start] != '-';
    const char* first = text_.data() + start + (positive ? 0 : 1);
    const char* last = text_.data() + index_;
    uint64_t sig = 0;
    // Too long for 64 bits: the number is read as a double.
    if (std::from_chars(first, last, sig).ec == std::errc()) {
      if (positive) {
        out.kind = Number::kUnsigned;
        out.u = sig;
      } else if (sig == 0) {
        out.kind = Number::kFloat;  // -0 has no integer form
        out.f = -0.0;
      } else if (sig <= (uint64_t{1} << 63)) {
        out.kind = Number::kSigned;
        // The negation is done in unsigned arithmetic, where it wraps: 5 becomes 2^64 - 5, which
        // as a signed number is -5. This also covers a magnitude of 2^63, whose signed negation
        // would overflow.
        out.i = static_cast<int64_t>(0 - sig);
      } else {
        out.kind = Number::kFloat;
        out.f = -static_cast<double>(sig);
      }
      return true;
    }
  }
  // Reached by numbers with a point or exponent and by integers beyond 64 bits, such as
  // 18446744073709551616.
  return finish_float(start, out);
}

bool TextReader::finish_float(size_t start, Number& out) {
  const char* first = text_.data() + start;
  const char* last = text_.data() + index_;
  double value = 0;
  const auto res = std::from_chars(first, last, value);
  if (res.ec == std::errc::result_out_of_range) {
    // Out of range either way: too large is refused, too small is zero. The side is told by the
    // decimal magnitude: digits before the point plus the exponent.
    std::string_view num(first, static_cast<size_t>(last - first));
    const bool negative = !num.empty() && num[0] == '-';
    if (negative) num.remove_prefix(1);
    const size_t int_end = num.find_first_of(".eE");
    const std::string_view int_part = num.substr(0, int_end);
    // 1e400 has one digit before the point, so its magnitude is 1 + 400 and it is refused; 1e-400
    // gets 1 - 400 and becomes zero. A lone 0 before the point adds nothing.
    long long magnitude = int_part == "0" ? 0 : static_cast<long long>(int_part.size());
    const size_t e = num.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::string_view ex = num.substr(e + 1);
      bool neg_exp = false;
      if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
        neg_exp = ex[0] == '-';
        ex.remove_prefix(1);
      }
      long long x = 0;
      // Capped at each digit, so an exponent of any length cannot overflow the 64-bit sum.
      for (char c : ex) x = std::min<long long>(x * 10 + (c - '0'), 1LL << 40);
      magnitude += neg_exp ? -x : x;
    }
    if (magnitude > 0) return fail(kNumberOutOfRange);
    value = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != last) {
    return fail(kInvalidNumber);  // cannot happen: the text was checked digit by digit
  }
  out.kind = Number::kFloat;
  out.f = value;
  return true;
}

bool TextReader::read_number(Number& out) {
  // Remembered before scanning, because the conversion goes back over the same text.
  const size_t start = index_;
  bool integral = false;
  return scan_number(integral) && number_value(start, integral, out);
}

// ---- strings ----

bool TextReader::decode_hex_escape(uint16_t& out) {
  if (text_.size() - index_ < 4) {
    // Too few bytes are left for four digits, so the rest counts as read and the string as cut
    // short.
    index_ = text_.size();
    return fail(kEofString);
  }
  int v = 0;
  bool ok = true;
  // All four bytes are taken even if one is wrong, so the failure comes after the whole escape. A
  // wrong digit counts as 0 for the sum and is remembered in ok.
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(static_cast<unsigned char>(text_[index_ + k]));
    if (h < 0) ok = false;
    v = v * 16 + (h < 0 ? 0 : h);
  }
  index_ += 4;
  if (!ok) return fail(kInvalidEscape);
  out = static_cast<uint16_t>(v);
  return true;
}

// `out` null: the string is only checked (a \u escape then needs four hex digits, nothing more).
bool TextReader::parse_escape(std::string* out) {
  const auto c = next();
  if (!c) return fail(kEofString);
  char plain = 0;
  switch (*c) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      uint16_t n;
      if (!decode_hex_escape(n)) return false;
      if (!out) return true;
      if (n >= 0xDC00 && n <= 0xDFFF) return fail(kLoneSurrogate);
      if (n < 0xD800 || n > 0xDBFF) {
        platform::append_utf8(*out, n);
        return true;
      }
      auto p = peek();
      if (!p) return fail(kEofString);
      eat();
      if (*p != '\\') return fail(kUnexpectedEndOfHex);
      p = peek();
      if (!p) return fail(kEofString);
      eat();
      if (*p != 'u') return fail(kUnexpectedEndOfHex);
      uint16_t n2;
      if (!decode_hex_escape(n2)) return false;
      if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(kLoneSurrogate);
      // Each half carries ten bits. For D83D and DE00 the high part is 0x3D shifted to 0xF400, the
      // low part 0x200, together 0xF600, and adding 0x10000 gives 0x1F600.
      platform::append_utf8(*out,
                            ((static_cast<uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
      return true;
    }
    default:
      return fail(kInvalidEscape);
  }
  if (out) out->push_back(plain);
  return true;
}

// After the opening quotation mark. `out` null: checked and dropped.
bool TextReader::parse_str(std::string* out) {
  // Start of the run not copied yet. Plain text is appended a run at a time, up to a quotation
  // mark or a backslash, instead of byte by byte.
  size_t segment = index_;
  while (true) {
    while (index_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[index_]);
      // Bytes of multi-byte UTF-8 characters are 0x80 or above, so none of them can be mistaken
      // for one of these.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ == text_.size()) return fail(kEofString);
    const auto c = static_cast<unsigned char>(text_[index_]);
    if (c == '"') {
      if (out) out->append(text_.substr(segment, index_ - segment));
      ++index_;
      // Checked once over the finished string. Text is appended to out, so callers pass an empty
      // string; older contents would be kept and checked too.
      if (out && !platform::is_valid_utf8(*out)) return fail(kInvalidCodePoint);
      return true;
    }
    if (c == '\\') {
      if (out) out->append(text_.substr(segment, index_ - segment));
      ++index_;
      if (!parse_escape(out)) return false;
      // The escape's result is already in out, so the next run begins behind it.
      segment = index_;
      continue;
    }
    ++index_;
    return fail(kControlCharacter);
  }
}

// ---- values ----

bool TextReader::peek_invalid_type(std::string_view expected) {
  // Called when the next value is not of the expected type, with white space already skipped; the
  // result is false on every path. Scalars are read to the end so the message can quote them,
  // which means a malformed one reports its own syntax failure instead. Arrays and objects are
  // named by their bracket alone.
  const unsigned char c = peek_or_null();
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      return fail_type("null", expected);
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      return fail_type("boolean `true`", expected);
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      return fail_type("boolean `false`", expected);
    case '"': {
      eat();
      std::string s;
      if (!parse_str(&s)) return false;
      return fail_type("string " + quote_for_message(s), expected);
    }
    case '[':
      return fail_type("sequence", expected);
    case '{':
      return fail_type("map", expected);
    default:
      break;
  }
  if (c == '-' || is_digit(c)) {
    Number n{};
    if (!read_number(n)) return false;
    if (n.kind == Number::kUnsigned) return fail_type(integer_text(n.u), expected);
    if (n.kind == Number::kSigned) return fail_type(integer_text(n.i), expected);
    return fail_type(float_text(n.f), expected);
  }
  return fail_peek(kExpectedValue);
}

// ---- the scanner of whole values ----
//
// One loop reads any value, however deeply nested, with an explicit stack of open arrays and
// objects (frames_) instead of recursion; the containers are stepped through by the same
// next_element / next_member / object_colon the record readers use, so every way of reading a
// value gives the same failures at the same places. What is done with what is read is the
// sink's: ValueSink builds a generic value, SkipSink drops everything.

// Builds a generic value. Strings are decoded (and their UTF-8 checked), numbers converted, and
// the nesting counts towards the depth limit, as a value held in memory needs all of that.
struct TextReader::ValueSink {
  static constexpr bool kBuildsValue = true;

  explicit ValueSink(nlohmann::json& root) : root_(root) {}

  void scalar(nlohmann::json value) { slot() = std::move(value); }
  void open(bool object) {
    nlohmann::json& s = slot();
    s = object ? nlohmann::json::object() : nlohmann::json::array();
    open_.push_back(&s);
  }
  // Where the scanner decodes the key of the member whose value comes next.
  std::string* key() {
    // slot() moves the key out, which leaves the string in an unspecified state, so it is cleared
    // before the next key is appended.
    key_.clear();
    return &key_;
  }
  void close() { open_.pop_back(); }

 private:
  // Where the next value goes: the root, a new last element of the innermost array, or the
  // member of the innermost object named by the last key (a repeated key keeps its last value).
  // A container under construction is only ever the last element of its array, so the pointers
  // to the open ones stay valid.
  nlohmann::json& slot() {
    // Taking the slot has an effect: in an array it adds an element, in an object it uses up the
    // key. It may therefore be called only once per value.
    if (open_.empty()) return root_;
    nlohmann::json& top = *open_.back();
    if (top.is_array()) return top.emplace_back();
    return top[std::move(key_)];
  }

  nlohmann::json& root_;
  std::vector<nlohmann::json*> open_;
  std::string key_;
};

// Checks a value and drops it: strings are not decoded (invalid UTF-8 and lone surrogate escapes
// pass), numbers not converted (an exponent too large for a double passes), and there is no
// depth limit, as nothing is held per level but one byte.
struct TextReader::SkipSink {
  static constexpr bool kBuildsValue = false;

  template <class T>
  void scalar(T&&) {}
  void open(bool) {}
  // A null key makes parse_str check the key without storing it.
  std::string* key() { return nullptr; }
  void close() {}
};

template <class Sink>
bool TextReader::scan(Sink& sink) {
  // Containers already on the stack belong to the caller, who may be in the middle of a record.
  // The value is complete when the stack is back at this height, not when it is empty.
  const size_t base = frames_.size();
  const int depth = remaining_depth_;
  while (true) {
    // Each round starts one value, then step_frames closes what is finished and moves to the next.
    // "[1,[]]" takes three rounds: the outer array, the 1, and the inner array, after which both
    // brackets close in one step.
    const auto c = skip_ws();
    bool ok = false;
    if (!c) {
      ok = fail_peek(kEofValue);
    } else if (*c == '[' || *c == '{') {
      ok = open_frame(sink, *c == '{');
    } else {
      ok = scan_scalar(sink, *c);
    }
    ok = ok && step_frames(sink, base);
    if (!ok) {
      // What was opened here is no longer open for the caller.
      frames_.resize(base);
      remaining_depth_ = depth;
      return false;
    }
    if (frames_.size() == base) return true;
  }
}

template <class Sink>
bool TextReader::open_frame(Sink& sink, bool object) {
  // The depth is checked before the bracket is taken, so a refusal points at the bracket and
  // nothing has been pushed yet.
  if (Sink::kBuildsValue && !enter()) return false;
  eat();
  push_frame(object);
  sink.open(object);
  return true;
}

// Runs after each value and stops in one of two states: in front of another value to read, or with
// the stack back at base. After a scalar outside any container the loop does not run at all.
template <class Sink>
bool TextReader::step_frames(Sink& sink, size_t base) {
  while (frames_.size() > base) {
    bool more = false;
    if (frames_.back() & kObjectFrame) {
      if (!next_member(sink.key(), more)) return false;
      // The colon is taken here, so the next round of scan starts at the member's value just as it
      // does for an array element.
      if (more) return object_colon();
    } else {
      if (!next_element(more)) return false;
      if (more) return true;
    }
    eat();  // the closing bracket
    frames_.pop_back();
    // Mirrors the condition in open_frame; giving back a level that was not counted would raise
    // the limit.
    if (Sink::kBuildsValue) leave();
    sink.close();
  }
  return true;
}

template <class Sink>
bool TextReader::scan_scalar(Sink& sink, unsigned char c) {
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      sink.scalar(nullptr);
      return true;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      sink.scalar(true);
      return true;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      sink.scalar(false);
      return true;
    case '"':
      eat();
      if constexpr (Sink::kBuildsValue) {
        std::string s;
        if (!parse_str(&s)) return false;
        sink.scalar(std::move(s));
        return true;
      } else {
        return parse_str(nullptr);
      }
    default:
      break;
  }
  if (c != '-' && !is_digit(c)) return fail_peek(kExpectedValue);
  if constexpr (Sink::kBuildsValue) {
    Number n{};
    if (!read_number(n)) return false;
    if (n.kind == Number::kUnsigned) {
      sink.scalar(n.u);
    } else if (n.kind == Number::kSigned) {
      sink.scalar(n.i);
    } else {
      sink.scalar(n.f);
    }
    return true;
  } else {
    // Only the grammar matters here, so the answer about integers is dropped.
    bool integral = false;
    return scan_number(integral);
  }
}

// The value is built directly in out, so after a failure out may hold the part read so far.
bool TextReader::read_value(nlohmann::json& out) {
  ValueSink sink(out);
  return scan(sink);
}

// Record readers pass over every unknown member here, so the scanner and the steps it takes are
// all inlined into it.
[[gnu::flatten]] bool TextReader::skip_value() {
  SkipSink sink;
  return scan(sink);
}

bool TextReader::read_string(std::string& out, std::string_view expected) {
  const auto c = skip_ws();
  if (!c) return fail_peek(kEofValue);
  if (*c != '"') return peek_invalid_type(expected);
  eat();
  // Cleared only once a string is certain, so out keeps its contents on a type mismatch, but not
  // when the string itself is malformed.
  out.clear();
  return parse_str(&out);
}

// Accepts any number, fractions included; the callers sort out the kinds, because their messages
// differ. The expected text is used only for a value that is no number.
bool TextReader::read_integer_number(Number& out, std::string_view expected) {
  const auto c = skip_ws();
  if (!c) return fail_peek(kEofValue);
  if (*c != '-' && !is_digit(*c)) return peek_invalid_type(expected);
  return read_number(out);
}

bool TextReader::read_i64(int64_t& out) {
  Number n{};
  if (!read_integer_number(n, "i64")) return false;
  switch (n.kind) {
    case Number::kUnsigned:
      // 9223372036854775808 is a valid number but one above the largest int64_t, so it is reported
      // as an invalid value, not an invalid type.
      if (n.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        fail_unpositioned("invalid value: " + integer_text(n.u) + ", expected i64");
        fix_position();
        return false;
      }
      out = static_cast<int64_t>(n.u);
      return true;
    case Number::kSigned:
      out = n.i;
      return true;
    case Number::kFloat:
      // Going by how the number is written, not by its value: 1.0 and -0 are refused too.
      return fail_type(float_text(n.f), "i64");
  }
  return false;
}

bool TextReader::read_u64(uint64_t& out) {
  Number n{};
  if (!read_integer_number(n, "u64")) return false;
  switch (n.kind) {
    case Number::kUnsigned:
      out = n.u;
      return true;
    case Number::kSigned:
      // number_value gives this kind only to numbers below zero, so none of them fits.
      fail_unpositioned("invalid value: " + integer_text(n.i) + ", expected u64");
      fix_position();
      return false;
    case Number::kFloat:
      return fail_type(float_text(n.f), "u64");
  }
  return false;
}

bool TextReader::read_bool(bool& out) {
  const auto c = skip_ws();
  if (!c) return fail_peek(kEofValue);
  if (*c != 't' && *c != 'f') return peek_invalid_type("a boolean");
  eat();
  // Set from the first letter, before the word is checked, so out means something only when the
  // result is true.
  out = *c == 't';
  return parse_ident(out ? "rue" : "alse");
}

// Takes a null if there is one. Anything else, even the end of the text, is left unread and is no
// failure here, so the caller goes on to read the actual value.
bool TextReader::read_null(bool& is_null) {
  is_null = false;
  if (skip_ws() != std::optional<unsigned char>('n')) return true;
  eat();
  is_null = true;
  return parse_ident("ull");
}

// ---- containers ----

bool TextReader::open_struct(std::string_view expected, Open& opened) {
  const auto c = skip_ws();
  if (!c) return fail_peek(kEofValue);
  // A record may be written as an array or an object; opened tells the caller which, and close()
  // needs the same value to expect the right bracket.
  if (*c != '[' && *c != '{') return peek_invalid_type(expected);
  if (!enter()) return false;
  eat();
  opened = *c == '[' ? Open::kArray : Open::kObject;
  push_frame(opened == Open::kObject);
  return true;
}

bool TextReader::open_seq(std::string_view expected) {
  const auto c = skip_ws();
  if (!c) return fail_peek(kEofValue);
  if (*c != '[') return peek_invalid_type(expected);
  if (!enter()) return false;
  eat();
  push_frame(false);
  return true;
}

// Tells whether the innermost container is still before its first entry, and clears the mark in
// doing so. From the second entry on, a comma is demanded.
bool TextReader::take_first() {
  char& frame = frames_.back();
  if (!(frame & kFirstInFrame)) return false;
  frame = static_cast<char>(frame & ~kFirstInFrame);
  return true;
}

// Moves to the start of the next element, taking the comma between two. With more false and a true
// result the closing bracket is next and still unread; end_seq or step_frames takes it.
bool TextReader::next_element(bool& more) {
  more = false;
  const auto p = skip_ws();
  if (!p) return fail_peek(kEofList);
  // Tested before the comma rule, so an empty array ends here as well.
  if (*p == ']') return true;
  if (!take_first()) {
    if (*p != ',') return fail_peek(kExpectedListCommaOrEnd);
    eat();
    const auto q = skip_ws();
    if (!q) return fail_peek(kEofValue);
    if (*q == ']') return fail_peek(kTrailingComma);
  }
  more = true;
  return true;
}

// Like next_element, but also reads the key. It stops before the colon, so object_colon must
// follow before the value is read.
bool TextReader::next_member(std::string* key, bool& more) {
  more = false;
  auto p = skip_ws();
  if (!p) return fail_peek(kEofObject);
  if (*p == '}') return true;
  if (!take_first()) {
    if (*p != ',') return fail_peek(kExpectedObjectCommaOrEnd);
    eat();
    p = skip_ws();
    if (!p) return fail_peek(kEofValue);
    if (*p == '}') return fail_peek(kTrailingComma);
  }
  if (*p != '"') return fail_peek(kKeyMustBeString);
  eat();
  if (!parse_str(key)) return false;
  more = true;
  return true;
}

// An empty key with a true result means the object has no more members; false means a failure.
bool TextReader::next_key(std::optional<std::string>& key) {
  key.reset();
  std::string k;
  bool more = false;
  if (!next_member(&k, more)) return false;
  if (more) key = std::move(k);
  return true;
}

bool TextReader::object_colon() {
  const auto p = skip_ws();
  if (!p) return fail_peek(kEofObject);
  if (*p != ':') return fail_peek(kExpectedColon);
  eat();
  return true;
}

// Expects the closing bracket once the caller has all the elements it wants. An array with more
// elements is refused here, and a comma directly before the bracket gets its own message.
bool TextReader::end_seq() {
  const auto p = skip_ws();
  if (!p) return fail_peek(kEofList);
  if (*p == ']') {
    eat();
    return true;
  }
  if (*p == ',') {
    eat();
    if (skip_ws() == std::optional<unsigned char>(']')) return fail_peek(kTrailingComma);
  }
  return fail_peek(kTrailingCharacters);
}

bool TextReader::end_map() {
  const auto p = skip_ws();
  if (!p) return fail_peek(kEofObject);
  if (*p == '}') {
    eat();
    return true;
  }
  // Unlike in end_seq, a comma is reported at once, without looking at what follows it.
  if (*p == ',') return fail_peek(kTrailingComma);
  return fail_peek(kTrailingCharacters);
}

// Undoes open_struct or open_seq and has to run even when reading the contents failed, or the
// depth and the stack stay one level too deep.
bool TextReader::close(Open opened, bool contents_ok) {
  leave();
  frames_.pop_back();
  // Tried even after bad contents: a failure still without a position then gets the place reached
  // after this step, past the bracket if there was one. A new failure from this step cannot
  // replace one already stored.
  const bool closed = opened == Open::kArray ? end_seq() : end_map();
  if (!contents_ok) {
    fix_position();
    return false;
  }
  return closed;
}

// Only white space may remain after the last value.
bool TextReader::end() {
  if (skip_ws()) return fail_peek(kTrailingCharacters);
  return true;
}

}  // namespace quillo::json
