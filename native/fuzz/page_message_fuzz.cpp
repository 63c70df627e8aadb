// The reader of the messages a page sends through the bridge.
//
// Whatever the bytes, a message is taken only when it is a JSON object whose `token` is this
// window's secret and whose `command` is a string, and then it carries exactly that command and
// an object of arguments; every refusal is one of the three documented texts. With no window
// secret nothing is ever taken.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/app/page_message.h"

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using quillo::app::read_page_message;

  if (read_page_message(text, "").ok()) fault("taken without a window secret", "");

  const auto message = read_page_message(text, kToken);
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (message.ok()) {
    if (!parsed.is_object()) fault("taken from a text that is no object", "");
    const auto token = parsed.find("token");
    if (token == parsed.end() || !token->is_string() || *token != kToken) {
      fault("taken with another secret", "");
    }
    const auto command = parsed.find("command");
    if (command == parsed.end() || !command->is_string() || *command != message->command) {
      fault("taken with another command", message->command);
    }
    if (!message->args.is_object()) fault("arguments that are no object", message->args.dump());
    const auto args = parsed.find("args");
    const bool no_args = args == parsed.end() || args->is_null();
    if (no_args ? !message->args.empty() : *args != message->args) {
      fault("arguments changed on the way", message->args.dump());
    }
    // A secret that differs in its last digit is refused.
    std::string other(kToken);
    other.back() = 'e';
    if (read_page_message(text, other).ok()) fault("taken with a near secret", "");
  } else {
    const std::string& error = message.error_text();
    const bool known =
        error == quillo::app::kForeignSenderText ||
        error == "The page sent a request without a command name." ||
        (error.starts_with("The arguments of ") && error.ends_with(" must be an object."));
    if (!known) fault("an unknown refusal", error);
  }
  return 0;
}
