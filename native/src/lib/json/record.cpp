/*
 * Converts already parsed generic values to plain C++ types, handing back either the converted
 * value or an error that names what was found and what was wanted. Each reader tests the stored
 * kind before calling get, so a mismatch becomes an error result, not an exception or a silent
 * conversion.
 */
#include "lib/json/record.h"

#include <limits>

namespace quillo::json {

Error invalid_type(const nlohmann::json& value, std::string_view expected) {
  return make_error("invalid type: " + describe_value(value) + ", expected " +
                    std::string(expected));
}

Result<std::string> read_text(const nlohmann::json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<int64_t> read_i64(const nlohmann::json& value) {
  // Unsigned must be tested first: is_number_integer is true for unsigned values too, and
  // get<int64_t> would then turn 9223372036854775808 into a negative number.
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return make_error("invalid value: " + describe_value(value) + ", expected i64");
    }
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return invalid_type(value, "i64");
}

Result<uint64_t> read_u64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // Reached only by integers stored as signed, such as a 5 set from an int in code; -1 has the
  // right type but is out of range.
  if (value.is_number_integer()) {
    const auto i = value.get<int64_t>();
    if (i < 0) return make_error("invalid value: " + describe_value(value) + ", expected u64");
    return static_cast<uint64_t>(i);
  }
  return invalid_type(value, "u64");
}

Result<bool> read_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

Result<std::vector<std::string>> read_text_list(const nlohmann::json& value) {
  std::vector<std::string> out;
  Status s = detail::read_value_seq(value, [&](const nlohmann::json& e) -> Status {
    if (!e.is_string()) return invalid_type(e, "a string");
    out.push_back(e.get<std::string>());
    return Status();
  });
  // The partly filled list is dropped when an element fails.
  if (!s.ok()) return s.error();
  return out;
}

namespace detail {

Status read_value_seq(const nlohmann::json& value,
                      const std::function<Status(const nlohmann::json&)>& element) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  for (const auto& e : value) {
    Status s = element(e);
    if (!s.ok()) return s;
  }
  return Status();
}

}  // namespace detail
}  // namespace quillo::json
