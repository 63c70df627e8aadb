/*
 * Turns one named value of a command's JSON arguments into a C++ value or a rejection text. Each
 * reader looks the key up, checks the JSON type before it converts, and wraps a mismatch in the
 * text that names the command and key. Required readers reject a missing key at once and let null
 * fail the type check, while optional ones treat both as no value. The two optional number readers
 * share one template and differ only in the converter they pass. Nothing is kept between calls.
 */
#include "lib/commands/args.h"

#include <limits>

namespace quillo::commands {
namespace {

using nlohmann::json;

// The value under the key, or null when the arguments are no object or lack the key.
const json* find_argument(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  // The pointer refers into `args`, so it must not outlive the argument object.
  return it == args.end() ? nullptr : &*it;
}

// Only the optional readers use this. The required ones test for nullptr alone, so an explicit
// null gets "found null" rather than the missing-argument text.
bool is_absent(const json* value) { return value == nullptr || value->is_null(); }

std::string found(std::string_view expected, const json& value) {
  return "expected " + std::string(expected) + ", found " + describe_json_value(value);
}

constexpr std::string_view kSigned = "an integer in the signed 64-bit range";
constexpr std::string_view kCount = "an integer from 0 to 18446744073709551615";

// nlohmann keeps integers written without fraction or exponent as integers (positive ones as
// unsigned) and everything else as floating point, which is exactly the line drawn here.
Result<int64_t> signed_value(const json& value) {
  // This test has to come first: is_number_integer() is also true for unsigned values, so
  // 9223372036854775808 would otherwise reach the plain conversion below and turn negative.
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    // Compared as unsigned, before the cast, so that the cast can't change the value.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return make_error(found(kSigned, value));
    }
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return make_error(found(kSigned, value));
}

Result<uint64_t> count_value(const json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // Reached by integers stored as signed. A non-negative one, as C++ code can build, is accepted;
  // -1 falls through and is reported as "found the integer -1".
  if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value.get<int64_t>());
  }
  return make_error(found(kCount, value));
}

// An absent or null argument is none; any other must be a number `convert` takes.
template <class T>
Result<std::optional<T>> read_optional_number(const json& args, std::string_view command,
                                              std::string_view key,
                                              Result<T> (*convert)(const json&)) {
  const json* value = find_argument(args, key);
  // Success holding an empty optional, so callers check the Result first and then the optional.
  if (is_absent(value)) return std::optional<T>{};
  Result<T> number = convert(*value);
  if (!number) return make_error(invalid_argument_text(command, key, number.error_text()));
  return std::optional<T>(*number);
}

}  // namespace

std::string missing_argument_text(std::string_view command, std::string_view key) {
  return "Command " + std::string(command) + " is missing its argument " + std::string(key) + ".";
}

// For example, reading 20.5 as the integer `limit` of recent_files gives "Command recent_files got
// an invalid argument limit: expected an integer in the signed 64-bit range, found the number
// 20.5".
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view reason) {
  return "Command " + std::string(command) + " got an invalid argument " + std::string(key) + ": " +
         std::string(reason);
}

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "the integer " + value.dump();
    case json::value_t::number_float:
      // The parsed value is printed, not the page's spelling: 1e2 appears as "the number 100.0".
      // Only numbers are echoed; strings, arrays and objects are named by kind alone.
      return "the number " + value.dump();
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  return "a value of another kind";
}

Result<std::string> read_text(const json& args, std::string_view command, std::string_view key) {
  const json* value = find_argument(args, key);
  if (value == nullptr) return make_error(missing_argument_text(command, key));
  if (!value->is_string()) {
    return make_error(invalid_argument_text(command, key, found("a string", *value)));
  }
  return value->get<std::string>();
}

Result<std::vector<std::string>> read_text_list(const json& args, std::string_view command,
                                                std::string_view key) {
  const json* value = find_argument(args, key);
  if (value == nullptr) return make_error(missing_argument_text(command, key));
  if (!value->is_array()) {
    return make_error(invalid_argument_text(command, key, found("an array of strings", *value)));
  }
  std::vector<std::string> list;
  list.reserve(value->size());
  for (size_t i = 0; i < value->size(); ++i) {
    const json& item = (*value)[i];
    if (!item.is_string()) {
      // Positions count from 0: ["a", 7] gives "item 1: expected a string, found the integer 7".
      // The items read so far are dropped, so there is no partial list.
      return make_error(invalid_argument_text(
          command, key, "item " + std::to_string(i) + ": " + found("a string", item)));
    }
    list.push_back(item.get<std::string>());
  }
  return list;
}

Result<int64_t> read_integer(const json& args, std::string_view command, std::string_view key) {
  const json* value = find_argument(args, key);
  if (value == nullptr) return make_error(missing_argument_text(command, key));
  auto number = signed_value(*value);
  if (!number) return make_error(invalid_argument_text(command, key, number.error_text()));
  return number;
}

Result<std::optional<int64_t>> read_optional_integer(const json& args, std::string_view command,
                                                     std::string_view key) {
  // The converter's type fixes T, and with it the range that is enforced.
  return read_optional_number(args, command, key, &signed_value);
}

Result<std::optional<uint64_t>> read_optional_count(const json& args, std::string_view command,
                                                    std::string_view key) {
  return read_optional_number(args, command, key, &count_value);
}

Result<std::optional<std::string>> read_optional_text(const json& args, std::string_view command,
                                                      std::string_view key) {
  const json* value = find_argument(args, key);
  if (is_absent(value)) return std::optional<std::string>{};
  if (!value->is_string()) {
    return make_error(invalid_argument_text(command, key, found("a string", *value)));
  }
  return std::optional<std::string>(value->get<std::string>());
}

}  // namespace quillo::commands
