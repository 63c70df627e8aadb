// Typed records read from JSON, declared once, read two ways and written one way.
//
// A RecordType lists a record's fields in declaration order, each with its key and kind. Kinds:
// text, optional text, i64, optional i64, boolean, u64, list of u64, list of text, optional list of
// text, nested record, list of records. Optional kinds take null or a missing member as absent;
// every other field is required.
//
// from_value reads an already parsed value (a command argument): object members in ascending
// byte order of their keys, no positions in the messages. from_text reads a whole JSON text
// straight into the record: members in text order, a field named twice fails with
// "duplicate field `k`", and every message ends with " at line L column C".
//
// Both accept an object (unknown members passed over, the required fields tested after the last
// member in declaration order: "missing field `k`") or an array giving every field in
// declaration order (fewer elements: "invalid length n, expected struct Name with N elements").
// Anything else fails with "invalid type: {found}, expected struct Name". Field values follow
// the messages of reader.h: "invalid type: integer `7`, expected a string",
// "invalid value: integer `-1`, expected u64", and so on. The first failure ends the reading and
// no partial record is returned.
//
// write, to_json and list_to_json give the record's own JSON form from the same declaration:
// one compact object, keys in declaration order, every key present, absent optional values
// null, lists as arrays in list order, nested records in their own form (json/writer.h holds
// the string rules). Writing cannot fail. to_value gives the same form as a generic value.
//
// Example:
//   const json::RecordType<Pair> kPair =
//       json::RecordType<Pair>("Pair").text("name", &Pair::name).opt_i64("size", &Pair::size);
//   Result<Pair> p = kPair.from_text(R"({"name":"a"})");
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "lib/platform/result.h"

namespace quillo::json {

// Value readers for one JSON value (no position in the messages). Used for the fields of
// from_value and for the command arguments that are plain values.
Result<std::string> read_text(const nlohmann::json& value);
Result<int64_t> read_i64(const nlohmann::json& value);
Result<uint64_t> read_u64(const nlohmann::json& value);
Result<bool> read_bool(const nlohmann::json& value);
Result<std::vector<std::string>> read_text_list(const nlohmann::json& value);

// "invalid type: {describe_value(value)}, expected {expected}".
Error invalid_type(const nlohmann::json& value, std::string_view expected);

namespace detail {

// Reads every element of an array with `element`; anything else fails with the type message,
// expected text "a sequence".
Status read_value_seq(const nlohmann::json& value,
                      const std::function<Status(const nlohmann::json&)>& element);

}  // namespace detail

template <class R>
class RecordType {
 public:
  explicit RecordType(std::string name) : name_(std::move(name)) {}

  RecordType& text(std::string key, std::string R::*m) {
    return required_field(std::move(key), m, read_text, text_from_text, text_to_json);
  }
  RecordType& opt_text(std::string key, std::optional<std::string> R::*m) {
    return optional_field(std::move(key), m, read_text, text_from_text, text_to_json);
  }
  RecordType& i64(std::string key, int64_t R::*m) {
    return required_field(std::move(key), m, read_i64, i64_from_text, i64_to_json);
  }
  RecordType& opt_i64(std::string key, std::optional<int64_t> R::*m) {
    return optional_field(std::move(key), m, read_i64, i64_from_text, i64_to_json);
  }
  RecordType& boolean(std::string key, bool R::*m) {
    return required_field(
        std::move(key), m, read_bool, [](TextReader& t, bool& b) { return t.read_bool(b); },
        [](Writer& w, bool b) { w.boolean(b); });
  }
  RecordType& u64(std::string key, uint64_t R::*m) {
    return required_field(std::move(key), m, read_u64, u64_from_text, u64_to_json);
  }
  RecordType& u64_list(std::string key, std::vector<uint64_t> R::*m) {
    return required_field(std::move(key), m, u64_list_from_value,
                          seq_from_text<uint64_t, u64_from_text>,
                          seq_to_json<uint64_t, u64_to_json>);
  }
  RecordType& text_list(std::string key, std::vector<std::string> R::*m) {
    return required_field(std::move(key), m, read_text_list,
                          seq_from_text<std::string, text_from_text>,
                          seq_to_json<std::string, text_to_json>);
  }
  RecordType& opt_text_list(std::string key, std::optional<std::vector<std::string>> R::*m) {
    return optional_field(std::move(key), m, read_text_list,
                          seq_from_text<std::string, text_from_text>,
                          seq_to_json<std::string, text_to_json>);
  }
  // `type` must outlive this declaration (declare nested types first, as constants).
  template <class N>
  RecordType& record(std::string key, N R::*m, const RecordType<N>& type) {
    const RecordType<N>* nested = &type;
    return add(
        std::move(key), true,
        [m, nested](const nlohmann::json& v, R& r) { return nested->read_value_into(v, r.*m); },
        [m, nested](TextReader& t, R& r) { return nested->read_text_into(t, r.*m); },
        [m, nested](Writer& w, const R& r) { nested->write(w, r.*m); });
  }
  template <class N>
  RecordType& record_list(std::string key, std::vector<N> R::*m, const RecordType<N>& type) {
    const RecordType<N>* nested = &type;
    return add(
        std::move(key), true,
        [m, nested](const nlohmann::json& v, R& r) {
          (r.*m).clear();
          return detail::read_value_seq(v, [&](const nlohmann::json& e) {
            N item{};
            Status s = nested->read_value_into(e, item);
            if (s.ok()) (r.*m).push_back(std::move(item));
            return s;
          });
        },
        [m, nested](TextReader& t, R& r) {
          return read_list(t, r.*m, [nested](TextReader& e, N& item) {
            return nested->read_text_into(e, item);
          });
        },
        [m, nested](Writer& w, const R& r) { nested->write_list(w, r.*m); });
  }

  const std::string& name() const { return name_; }

  // Reads a parsed value; messages carry no position.
  Result<R> from_value(const nlohmann::json& value) const {
    R out{};
    Status s = read_value_into(value, out);
    if (!s.ok()) return s.error();
    return out;
  }

  // Reads the whole of `text` as one record; white space may surround it, nothing else.
  Result<R> from_text(std::string_view text) const {
    TextReader reader(text);
    R out{};
    if (!read_text_into(reader, out) || !reader.end()) return make_error(reader.error_text());
    return out;
  }

  // Appends the record's JSON object to `out`.
  void to_json(const R& record, std::string& out) const {
    Writer w(out);
    write(w, record);
  }
  // Appends one JSON array of the records, in list order ("[]" when there are none).
  void list_to_json(const std::vector<R>& records, std::string& out) const {
    Writer w(out);
    write_list(w, records);
  }
  // The record's form as a generic value, for callers that hand values on: the same keys and
  // values, the keys then in ascending byte order as generic values keep them. It is the
  // written text read back, so the two forms cannot drift apart, and its texts are valid UTF-8.
  nlohmann::json to_value(const R& record) const {
    std::string text;
    to_json(record, text);
    // What the writer writes is always valid JSON, so reading it back cannot fail.
    return parse(text).value();
  }
  // The same forms written into an open writer, for records held by other records.
  void write(Writer& w, const R& record) const {
    w.begin_object();
    for (const Field& f : fields_) {
      w.key(f.key);
      f.to_json(w, record);
    }
    w.end_object();
  }
  void write_list(Writer& w, const std::vector<R>& records) const {
    w.begin_array();
    for (const R& record : records) write(w, record);
    w.end_array();
  }

  // Building blocks for a record nested in another one.
  Status read_value_into(const nlohmann::json& value, R& out) const {
    if (value.is_object()) {
      std::vector<bool> seen(fields_.size(), false);
      // nlohmann::json keeps members ordered by key, which is the order they are read in.
      for (const auto& [key, member] : value.items()) {
        const size_t i = find(key);
        if (i == fields_.size()) continue;
        Status s = fields_[i].from_value(member, out);
        if (!s.ok()) return s;
        seen[i] = true;
      }
      return check_required(seen);
    }
    if (value.is_array()) {
      const size_t n = value.size();
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (i >= n) return make_error(length_message(i));
        Status s = fields_[i].from_value(value[i], out);
        if (!s.ok()) return s;
      }
      if (n > fields_.size()) {
        return make_error("invalid length " + std::to_string(n) +
                          ", expected fewer elements in array");
      }
      return Status();
    }
    return invalid_type(value, "struct " + name_);
  }

  bool read_text_into(TextReader& reader, R& out) const {
    TextReader::Open opened;
    if (!reader.open_struct("struct " + name_, opened)) return false;
    const bool ok = opened == TextReader::Open::kArray ? read_text_array(reader, out)
                                                       : read_text_object(reader, out);
    return reader.close(opened, ok);
  }

 private:
  struct Field {
    std::string key;
    bool required;
    std::function<Status(const nlohmann::json&, R&)> from_value;
    std::function<bool(TextReader&, R&)> from_text;
    std::function<void(Writer&, const R&)> to_json;
  };

  RecordType& add(std::string key, bool required,
                  std::function<Status(const nlohmann::json&, R&)> from_value,
                  std::function<bool(TextReader&, R&)> from_text,
                  std::function<void(Writer&, const R&)> to_json) {
    fields_.push_back(Field{std::move(key), required, std::move(from_value), std::move(from_text),
                            std::move(to_json)});
    return *this;
  }

  // A required field of type T, from the readers and the writer of one value of T.
  template <class T, class FromValue, class FromText, class ToJson>
  RecordType& required_field(std::string key, T R::*m, FromValue from_value, FromText from_text,
                             ToJson to_json) {
    return add(
        std::move(key), true,
        [m, from_value](const nlohmann::json& v, R& r) { return assign(from_value(v), r.*m); },
        [m, from_text](TextReader& t, R& r) { return from_text(t, r.*m); },
        [m, to_json](Writer& w, const R& r) { to_json(w, r.*m); });
  }
  // The same for an optional field: null (and, in an object, a missing member) leaves it
  // absent, and an absent value is written as null.
  template <class T, class FromValue, class FromText, class ToJson>
  RecordType& optional_field(std::string key, std::optional<T> R::*m, FromValue from_value,
                             FromText from_text, ToJson to_json) {
    return add(
        std::move(key), false,
        [m, from_value](const nlohmann::json& v, R& r) {
          if (v.is_null()) return Status();
          T value{};
          Status s = assign(from_value(v), value);
          if (s.ok()) r.*m = std::move(value);
          return s;
        },
        [m, from_text](TextReader& t, R& r) {
          bool is_null;
          if (!t.read_null(is_null)) return false;
          if (is_null) return true;
          T value{};
          if (!from_text(t, value)) return false;
          r.*m = std::move(value);
          return true;
        },
        [m, to_json](Writer& w, const R& r) {
          if (r.*m) {
            to_json(w, *(r.*m));
          } else {
            w.null();
          }
        });
  }

  template <class T>
  static Status assign(Result<T> value, T& target) {
    if (!value.ok()) return value.error();
    target = std::move(value).value();
    return Status();
  }

  static bool text_from_text(TextReader& t, std::string& s) { return t.read_string(s, "a string"); }
  static void text_to_json(Writer& w, const std::string& s) { w.string(s); }
  static bool i64_from_text(TextReader& t, int64_t& n) { return t.read_i64(n); }
  static void i64_to_json(Writer& w, const int64_t& n) { w.integer(n); }
  static bool u64_from_text(TextReader& t, uint64_t& n) { return t.read_u64(n); }
  static void u64_to_json(Writer& w, const uint64_t& n) { w.unsigned_integer(n); }

  static Result<std::vector<uint64_t>> u64_list_from_value(const nlohmann::json& value) {
    std::vector<uint64_t> out;
    Status s = detail::read_value_seq(value, [&](const nlohmann::json& e) -> Status {
      Result<uint64_t> n = read_u64(e);
      if (!n.ok()) return n.error();
      out.push_back(*n);
      return Status();
    });
    if (!s.ok()) return s.error();
    return out;
  }

  template <class T, class Read>
  static bool read_list(TextReader& t, std::vector<T>& list, Read read) {
    list.clear();
    if (!t.open_seq("a sequence")) return false;
    bool ok = true;
    while (true) {
      bool more = false;
      ok = t.next_element(more);
      if (!ok || !more) break;
      T item{};
      ok = read(t, item);
      if (!ok) break;
      list.push_back(std::move(item));
    }
    return t.close(TextReader::Open::kArray, ok);
  }
  template <class T, bool (*read)(TextReader&, T&)>
  static bool seq_from_text(TextReader& t, std::vector<T>& list) {
    return read_list(t, list, read);
  }
  template <class T, void (*write)(Writer&, const T&)>
  static void seq_to_json(Writer& w, const std::vector<T>& list) {
    w.begin_array();
    for (const T& item : list) write(w, item);
    w.end_array();
  }

  size_t find(std::string_view key) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].key == key) return i;
    }
    return fields_.size();
  }

  std::string length_message(size_t n) const {
    return "invalid length " + std::to_string(n) + ", expected struct " + name_ + " with " +
           std::to_string(fields_.size()) + (fields_.size() == 1 ? " element" : " elements");
  }

  Status check_required(const std::vector<bool>& seen) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].required && !seen[i]) {
        return make_error("missing field `" + fields_[i].key + "`");
      }
    }
    return Status();
  }

  bool read_text_array(TextReader& reader, R& out) const {
    // Only the declared fields are read here; close() then refuses anything after them.
    for (size_t i = 0; i < fields_.size(); ++i) {
      bool more = false;
      if (!reader.next_element(more)) return false;
      if (!more) {
        reader.fail_unpositioned(length_message(i));
        return false;
      }
      if (!fields_[i].from_text(reader, out)) return false;
    }
    return true;
  }

  bool read_text_object(TextReader& reader, R& out) const {
    std::vector<bool> seen(fields_.size(), false);
    while (true) {
      std::optional<std::string> key;
      if (!reader.next_key(key)) return false;
      if (!key) break;
      const size_t i = find(*key);
      if (i == fields_.size()) {
        if (!reader.object_colon() || !reader.skip_value()) return false;
        continue;
      }
      if (seen[i]) {
        reader.fail_unpositioned("duplicate field `" + fields_[i].key + "`");
        return false;
      }
      if (!reader.object_colon() || !fields_[i].from_text(reader, out)) return false;
      seen[i] = true;
    }
    Status s = check_required(seen);
    if (!s.ok()) {
      reader.fail_unpositioned(s.error_text());
      return false;
    }
    return true;
  }

  std::string name_;
  std::vector<Field> fields_;
};

}  // namespace quillo::json
