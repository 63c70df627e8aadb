// JSON writers.
//
// Writer appends compact JSON (no white space between tokens) to a text, keys in the order they
// are written: the form of records, whose keys follow declaration order. Generic values
// (nlohmann::json, whose objects keep their keys in ascending byte order) are written by
// dump_compact and dump_pretty. Every writer escapes the quotation mark, the backslash and the
// control characters, writes every other character unchanged, and replaces bytes that are not
// valid UTF-8 by U+FFFD, so the output is always valid JSON. Writing never fails.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::json {

// Appends `text` as a JSON string.
void append_string(std::string& out, std::string_view text);

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member; the value follows with one of the calls below.
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(int64_t n);
  void unsigned_integer(uint64_t n);
  void boolean(bool b);
  void null();
  void optional_string(const std::optional<std::string>& text);
  void optional_integer(const std::optional<int64_t>& n);
  void string_list(const std::vector<std::string>& texts);

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);

  std::string& out_;
  std::vector<bool> first_;  // per open container: nothing written into it yet
  bool after_key_ = false;
};

// A generic value, compact. Doubles are written with the shortest digits that read back.
std::string dump_compact(const nlohmann::json& value);

// A generic value, pretty: every member or element on a line of its own, indented two spaces
// per level, a member as key, ": " and value; "{}" and "[]" when empty; no final line break.
std::string dump_pretty(const nlohmann::json& value);

}  // namespace quillo::json
