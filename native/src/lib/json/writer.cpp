/*
 * Builds JSON text by appending to a caller's string, with commas and colons placed by the writer
 * itself. Each value or key first passes through before_value, which decides on the comma from one
 * flag per open container and from whether a key was just written. Begin and end calls must pair
 * up, and in an object each key must be followed by exactly one value.
 */
#include "lib/json/writer.h"

#include "lib/platform/unicode.h"

namespace quillo::json {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `i`, or of its maximal invalid prefix as a negative
// number (at least 1 byte), so that one U+FFFD stands for each maximal invalid subpart.
int utf8_step(std::string_view s, size_t i) {
  // ASCII bytes skip the decoder; append_string relies on the result 1 to mean a byte that may
  // need escaping.
  if (static_cast<unsigned char>(s[i]) < 0x80) return 1;
  char32_t cp;
  size_t len;
  const bool valid = platform::decode_utf8_step(s, i, cp, len);
  return valid ? static_cast<int>(len) : -static_cast<int>(len);
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    const int n = utf8_step(text, i);
    if (n < 0) {
      out.append(kReplacement);
      i += static_cast<size_t>(-n);
      continue;
    }
    // Multi-byte characters are copied whole, since none of their bytes can be a quote, backslash
    // or control character.
    if (n > 1) {
      out.append(text.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i++]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          // Control characters without a short form get four hex digits: 0x1F gives 00 from the
          // literal, then 1 and f.
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void Writer::before_value() {
  // A value right after its key takes no comma, because key() already placed it. In {"a":1,"b":2}
  // the comma is written by the call for "b".
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

void Writer::open(char bracket) {
  // Must run before the push, so that the comma and the cleared flag belong to the enclosing
  // container, not the new one.
  before_value();
  out_.push_back(bracket);
  first_.push_back(true);
}

void Writer::close(char bracket) {
  first_.pop_back();
  out_.push_back(bracket);
}

void Writer::begin_object() { open('{'); }

void Writer::end_object() { close('}'); }

void Writer::begin_array() { open('['); }

void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
  before_value();
  append_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
}

void Writer::integer(int64_t n) {
  before_value();
  out_ += std::to_string(n);
}

void Writer::unsigned_integer(uint64_t n) {
  before_value();
  out_ += std::to_string(n);
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::optional_string(const std::optional<std::string>& text) {
  if (text) {
    string(*text);
  } else {
    null();
  }
}

void Writer::optional_integer(const std::optional<int64_t>& n) {
  if (n) {
    integer(*n);
  } else {
    null();
  }
}

void Writer::string_list(const std::vector<std::string>& texts) {
  begin_array();
  for (const auto& t : texts) string(t);
  end_array();
}

std::string dump_compact(const nlohmann::json& value) {
  // Indent -1 keeps everything on one line. The replace handler matters because the default one
  // throws on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillo::json
