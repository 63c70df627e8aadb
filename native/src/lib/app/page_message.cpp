/*
 * Makes each window's secret and turns a page's JSON text into a command with arguments once that
 * secret matches. The token is checked before the command and arguments, so a foreign sender gets
 * the same answer whatever else it sent.
 */
#include "lib/app/page_message.h"

#include <cstdint>

#include "lib/platform/random_bytes.h"

namespace quillo::app {

Result<std::string> make_bridge_token() {
  uint8_t bytes[16];
  if (Status filled = platform::fill_random(bytes, sizeof bytes); !filled) return filled.error();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (const uint8_t b : bytes) {
    // High half first: the byte 0x3f becomes "3f".
    token += kDigits[b >> 4];
    token += kDigits[b & 0xf];
  }
  return token;
}

namespace {

// Compares without stopping at the first difference, so the time taken tells nothing of how
// much of a guess was right.
bool same_secret(std::string_view a, std::string_view b) {
  // The length is no secret, since make_bridge_token gives 32 digits each time.
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}

}  // namespace

Result<PageMessage> read_page_message(std::string_view text, std::string_view window_token) {
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  const auto token = message.is_object() ? message.find("token") : message.end();
  // Malformed JSON parses to a discarded value, which is no object. The type test must precede
  // get_ref, which throws on a value that is not a string.
  if (window_token.empty() || !message.is_object() || token == message.end() ||
      !token->is_string() || !same_secret(token->get_ref<const std::string&>(), window_token)) {
    return make_error(std::string(kForeignSenderText));
  }
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) {
    return make_error("The page sent a request without a command name.");
  }
  PageMessage out;
  out.command = command->get<std::string>();
  if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object()) {
      return make_error("The arguments of " + out.command + " must be an object.");
    }
    out.args = *args;
  }
  return out;
}

}  // namespace quillo::app
