// The JSON reader against itself and against nlohmann's parser.
//
// Reading a value (read_value, into a generic value) and checking one (skip_value, as record
// readers pass over unknown members) are one scanner with two sinks, so on every text they must
// accept the same texts and, on a text they both refuse, stop at the same place with the same
// message. What checking leaves out on purpose is allowed to differ: it does not decode strings
// (invalid UTF-8 and lone surrogate escapes pass), does not convert numbers (an exponent too
// large for a double passes) and has no nesting limit.
//
// A text that reading accepts is valid JSON, so nlohmann's parser must accept it too and give
// an equal value (objects keyed in byte order, a repeated key keeping its last value). A text
// nlohmann accepts must be accepted, but for the limits this reader adds: nesting 128 deep,
// numbers beyond a double's range, a leading byte-order mark, which nlohmann skips, and a NUL
// byte, where nlohmann's parser takes the text to end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/json/reader.h"

namespace {

struct Outcome {
  bool ok;
  std::string message;   // without its position
  std::string position;  // " at line L column C"
};

Outcome outcome(quillo::json::TextReader& reader, bool ok) {
  if (ok) return {true, {}, {}};
  const std::string text = reader.error_text();
  const size_t at = text.rfind(" at line ");
  if (at == std::string::npos) return {false, text, {}};
  return {false, text.substr(0, at), text.substr(at)};
}

[[noreturn]] void fault(const char* what, std::string_view text, const Outcome& a,
                        const Outcome& b) {
  std::fprintf(stderr, "%s\n  text (%zu bytes)\n  read: %s%s\n  other: %s%s\n", what, text.size(),
               a.ok ? "ok" : a.message.c_str(), a.position.c_str(), b.ok ? "ok" : b.message.c_str(),
               b.position.c_str());
  std::abort();
}

bool same_failure(const Outcome& read, const Outcome& skip) {
  return read.position == skip.position && read.message == skip.message;
}

bool one_of(const std::string& message, std::initializer_list<std::string_view> set) {
  for (std::string_view m : set) {
    if (message == m) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  nlohmann::json value;
  quillo::json::TextReader reading(text);
  const bool read_ok = reading.read_value(value) && reading.end();
  const Outcome read = outcome(reading, read_ok);

  quillo::json::TextReader checking(text);
  const bool skip_ok = checking.skip_value() && checking.end();
  const Outcome skip = outcome(checking, skip_ok);

  // What only reading refuses: decoding, conversion and depth.
  const bool refused_by_reading_only =
      !read.ok &&
      one_of(read.message,
             {"invalid unicode code point", "lone leading surrogate in hex escape",
              "unexpected end of hex escape", "number out of range", "recursion limit exceeded"});
  if (read.ok && !skip.ok) fault("checking refuses what reading accepts", text, read, skip);
  if (!refused_by_reading_only) {
    if (read.ok != skip.ok) fault("checking accepts what reading refuses", text, read, skip);
    if (!read.ok && !same_failure(read, skip)) {
      fault("reading and checking stop differently", text, read, skip);
    }
  }

  const nlohmann::json theirs = nlohmann::json::parse(text, nullptr, false);
  const bool theirs_ok = !theirs.is_discarded();
  const Outcome nlohmann_outcome{theirs_ok, theirs_ok ? "" : "refused", ""};
  // nlohmann skips a leading byte-order mark and takes a NUL byte for the end of the text.
  const bool comparable =
      !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos;
  if (read.ok) {
    if (!theirs_ok) fault("nlohmann refuses what reading accepts", text, read, nlohmann_outcome);
    if (theirs != value) fault("nlohmann reads another value", text, read, nlohmann_outcome);
  } else if (theirs_ok && comparable &&
             !one_of(read.message, {"number out of range", "recursion limit exceeded"})) {
    fault("reading refuses what nlohmann accepts", text, read, nlohmann_outcome);
  }
  // Checking has neither limit, so it must accept all that nlohmann accepts; what it accepts
  // and nlohmann refuses can only be what it leaves out on purpose, which reading then refuses.
  if (theirs_ok && comparable && !skip.ok) {
    fault("checking refuses what nlohmann accepts", text, skip, nlohmann_outcome);
  }
  if (skip.ok && !theirs_ok && !refused_by_reading_only) {
    fault("checking accepts what nlohmann refuses", text, skip, nlohmann_outcome);
  }

  // The one-call form agrees with the cursor.
  const auto parsed = quillo::json::parse(text);
  if (parsed.ok() != read.ok) fault("parse and read_value disagree", text, read, skip);
  return 0;
}
