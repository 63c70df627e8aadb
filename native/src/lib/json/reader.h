// The strict JSON text reader.
//
// Reads RFC 8259 JSON and nothing else (no comments, no trailing commas, no NaN). Integers and
// floating-point numbers stay apart as written: a number without fraction and exponent is an
// integer (non-negative ones up to 2^64-1, negative ones down to -2^63); "-0", a longer integer
// and any number with a fraction or exponent is a double. The first failure ends the reading; its
// message is one of a fixed family ("expected value", "EOF while parsing an object", "trailing
// characters", ...) followed by " at line L column C", L counted from 1 and C the number of bytes
// of that line consumed when the reading stopped (0 for an empty text). Arrays and objects nested
// 128 levels deep are refused with "recursion limit exceeded", so hostile input cannot exhaust
// the stack. A string whose bytes are not valid UTF-8 is refused with "invalid unicode code
// point"; lone surrogate escapes are refused too.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/platform/result.h"

namespace quillo::json {

// Parses `text` as exactly one JSON value, white space allowed around it. Objects come back with
// their keys in ascending byte order (a key given twice keeps its last value). On failure the
// error text is the positioned message.
Result<nlohmann::json> parse(std::string_view text);

// Describes a value the way the type and value messages name what they met: "null",
// "boolean `true`", "integer `-3`", "floating point `1.5`", "string \"a\\n\"", "sequence", "map".
std::string describe_value(const nlohmann::json& value);

// A double as the messages show it: the shortest digits that read back to the same value, with
// ".0" after a whole number ("10.0", "-0.0", "0.001", "1e16", "1.5e-7").
std::string format_float_for_message(double value);

// A cursor over one JSON text, for readers that turn the text straight into typed records (see
// record.h). Every operation returns false once a failure is recorded; the first failure wins and
// later ones are dropped. Not copyable: it refers to `text`, which must outlive it.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Any JSON value, into a generic value (objects ordered by key).
  bool read_value(nlohmann::json& out);
  // Any JSON value, checked and dropped, failing where and as read_value would. What only a
  // value held in memory needs is left out: strings are not decoded (their UTF-8 and surrogate
  // escapes are not checked), numbers not converted, and as it keeps one byte per open level
  // and does not recurse, it has no depth limit.
  bool skip_value();
  // A string; anything else fails with the type message naming `expected`.
  bool read_string(std::string& out, std::string_view expected);
  // An integer in the signed (unsigned) 64-bit range; expected text "i64" ("u64").
  bool read_i64(int64_t& out);
  bool read_u64(uint64_t& out);
  // true or false; anything else fails with the type message, expected text "a boolean".
  bool read_bool(bool& out);
  // If the next value is null, consumes it and sets `is_null`; otherwise consumes nothing.
  bool read_null(bool& is_null);

  enum class Open { kArray, kObject };
  // Opens an array or an object (counting one nesting level); anything else fails with the type
  // message naming `expected`. After the contents, call close(), also when they failed.
  bool open_struct(std::string_view expected, Open& opened);
  // Opens an array only; anything else fails with the type message naming `expected`.
  bool open_seq(std::string_view expected);
  // Inside an array: sets `more` when another element follows (positioned at it).
  bool next_element(bool& more);
  // Inside an object: reads the next key, or sets `key` empty at the closing brace.
  bool next_key(std::optional<std::string>& key);
  // Inside an object, after a key: the colon before its value.
  bool object_colon();
  // Ends what open_struct/open_seq opened: checks and consumes the closing bracket. When
  // `contents_ok` is false a failure is already recorded; the bracket is still consumed so that
  // a message without a position gets the position after it.
  bool close(Open opened, bool contents_ok);
  // Only white space may follow.
  bool end();

  // Records a failure whose position is fixed later by fix_position (the messages of the record
  // layer: missing field, duplicate field, invalid length, invalid value).
  void fail_unpositioned(std::string message);
  // Gives an unpositioned failure the current position.
  void fix_position();

  bool failed() const { return error_.has_value(); }
  // The message with its position suffix; only after a failure.
  std::string error_text() const;

 private:
  struct Number {
    enum Kind { kUnsigned, kSigned, kFloat } kind;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
  };
  struct Failure {
    std::string message;
    bool positioned = false;
    size_t line = 0;
    size_t column = 0;
  };

  std::optional<unsigned char> peek() const {
    if (index_ < text_.size()) return static_cast<unsigned char>(text_[index_]);
    return std::nullopt;
  }
  unsigned char peek_or_null() const { return peek().value_or(0); }
  void eat() { ++index_; }
  std::optional<unsigned char> next() {
    auto c = peek();
    if (c) ++index_;
    return c;
  }
  std::optional<unsigned char> skip_ws();

  // The failure path: kept out of line, so that the scanning code around its many calls stays
  // small.
  [[gnu::cold, gnu::noinline]] bool fail_at(std::string_view message, size_t index);
  bool fail(std::string_view message) { return fail_at(message, index_); }
  bool fail_peek(std::string_view message);
  bool fail_type(const std::string& found, std::string_view expected);
  bool peek_invalid_type(std::string_view expected);

  bool enter();
  void leave() { ++remaining_depth_; }

  bool parse_ident(std::string_view rest);
  // Consumes a run of digits; says whether there was one.
  bool eat_digits();
  // Consumes "e" or "E" and the sign after it, if the number goes on with an exponent.
  bool eat_exponent_mark();
  // Checks a number's text from the current position (at '-' or a digit); `integral` tells
  // whether it has neither fraction nor exponent.
  bool scan_number(bool& integral);
  // Converts the number just scanned from `start`.
  bool number_value(size_t start, bool integral, Number& out);
  bool finish_float(size_t start, Number& out);
  bool read_number(Number& out);
  // A number where an integer of the kind named `expected` is wanted; anything else fails with
  // the type message.
  bool read_integer_number(Number& out, std::string_view expected);
  bool parse_str(std::string* out);
  bool parse_escape(std::string* out);
  bool decode_hex_escape(uint16_t& out);
  // Sinks of scan (see reader.cpp): one builds a generic value, one drops what it is given.
  struct ValueSink;
  struct SkipSink;
  template <class Sink>
  bool scan(Sink& sink);
  template <class Sink>
  bool open_frame(Sink& sink, bool object);
  // Steps through the open frames above `base` after a value: closes those that end here and
  // stops before the next element or member value, if there is one.
  template <class Sink>
  bool step_frames(Sink& sink, size_t base);
  template <class Sink>
  bool scan_scalar(Sink& sink, unsigned char c);

  static constexpr char kFirstInFrame = 1;  // no element or member read yet
  static constexpr char kObjectFrame = 2;
  void push_frame(bool object) {
    frames_.push_back(static_cast<char>(kFirstInFrame | (object ? kObjectFrame : 0)));
  }
  // Whether the innermost frame had no element or member yet; it has one from now on.
  bool take_first();
  // Inside an object: the next key into `key` (null: checked only) and `more`, or no `more` at
  // the closing brace.
  bool next_member(std::string* key, bool& more);
  bool end_seq();
  bool end_map();

  std::string_view text_;
  size_t index_ = 0;
  int remaining_depth_ = 128;
  std::string frames_;  // per open array or object, innermost last: kFirstInFrame, kObjectFrame
  std::optional<Failure> error_;
};

}  // namespace quillo::json
