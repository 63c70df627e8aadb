// Reading a command's named JSON arguments, with the bridge's rejection texts.
//
// Every reader takes the request's argument object, the command's name and the argument's key.
// It returns the value, or the rejection text that the page receives: it names the key and the
// command and says what was wrong. Readers never throw.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/result.h"

namespace quillo::commands {

// The rejection for a required argument whose key is absent.
std::string missing_argument_text(std::string_view command, std::string_view key);

// The rejection for an argument whose value the reader refused, with the reader's reason.
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view reason);

// How a JSON value is named in a reason: "null", "a boolean", "a string", "an array",
// "an object", "the number 20.5", "the integer 18446744073709551615".
std::string describe_json_value(const nlohmann::json& value);

// text: a JSON string, taken as is. Absent or null is rejected.
Result<std::string> read_text(const nlohmann::json& args, std::string_view command,
                              std::string_view key);

// list of text: an array whose items are all strings. Absent or null is rejected; the reason
// names the first item that is not a string by its position.
Result<std::vector<std::string>> read_text_list(const nlohmann::json& args,
                                                std::string_view command, std::string_view key);

// integer: a JSON integer in the signed 64-bit range. A number written with a fraction or an
// exponent (20.5, 1e2, 2.0) or a larger integer is rejected; so are absent and null.
Result<int64_t> read_integer(const nlohmann::json& args, std::string_view command,
                             std::string_view key);

// optional integer: as integer, but absent or null gives no value.
Result<std::optional<int64_t>> read_optional_integer(const nlohmann::json& args,
                                                     std::string_view command,
                                                     std::string_view key);

// optional count: a JSON integer from 0 to the unsigned 64-bit maximum; absent or null gives no
// value; a negative number or one with a fraction or exponent is rejected.
Result<std::optional<uint64_t>> read_optional_count(const nlohmann::json& args,
                                                    std::string_view command, std::string_view key);

// optional text: a JSON string; absent or null gives no value.
Result<std::optional<std::string>> read_optional_text(const nlohmann::json& args,
                                                      std::string_view command,
                                                      std::string_view key);

// record: the value under the key read by `parse` (which fails with its own reason). Absent is
// rejected as missing; every other value, null included, is handed to `parse`.
template <class T>
Result<T> read_record(const nlohmann::json& args, std::string_view command, std::string_view key,
                      const std::function<Result<T>(const nlohmann::json&)>& parse) {
  if (!args.is_object()) return make_error(missing_argument_text(command, key));
  const auto it = args.find(key);
  if (it == args.end()) return make_error(missing_argument_text(command, key));
  Result<T> value = parse(*it);
  if (!value) return make_error(invalid_argument_text(command, key, value.error_text()));
  return value;
}

}  // namespace quillo::commands
