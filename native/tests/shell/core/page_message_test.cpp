/*
 * Checks how the text a page sends becomes a command with its arguments, or an error. A message
 * has to carry the secret of the window it came from, a command that is text, and arguments that
 * are an object, null or left out. Text that is no JSON object gets the same error as a wrong
 * secret. Most tests use a fixed secret; the last one draws fresh ones from make_bridge_token()
 * and checks their form.
 */
#include "lib/app/page_message.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quillo::app {
namespace {

using nlohmann::json;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
constexpr char kNoCommand[] = "The page sent a request without a command name.";

TEST(PageMessage, OnlyAMessageWithTheWindowsSecretCallsACommand) {
  struct Case {
    const char* label;
    std::string text;
    std::string window_token;
    std::string want_error;  // empty: accepted
  };
  const std::string foreign(kForeignSenderText);
  // The near misses change the last digit, stop after 16 of the 32 digits or add one more, so only
  // the whole secret at its exact length passes. Two equal but empty secrets are refused too: a
  // window without a secret accepts no message.
  const Case cases[] = {
      {"the bridge's own message", R"({"token":"0123456789abcdef0123456789abcdef","command":"a"})",
       kToken, ""},
      {"no secret, as a frame inside the page sends", R"({"command":"search_files","args":{}})",
       kToken, foreign},
      {"a wrong secret", R"({"token":"0123456789abcdef0123456789abcdee","command":"a"})", kToken,
       foreign},
      {"the secret's beginning", R"({"token":"0123456789abcdef","command":"a"})", kToken, foreign},
      {"the secret and more", R"({"token":"0123456789abcdef0123456789abcdef0","command":"a"})",
       kToken, foreign},
      {"a secret that is no text", R"({"token":12345,"command":"a"})", kToken, foreign},
      {"an empty secret where the window has none", R"({"token":"","command":"a"})", "", foreign},
      {"no JSON object at all", "search_files", kToken, foreign},
      {"no command", R"({"token":"0123456789abcdef0123456789abcdef"})", kToken, kNoCommand},
      {"a command that is no text", R"({"token":"0123456789abcdef0123456789abcdef","command":7})",
       kToken, kNoCommand},
      {"arguments that are no object",
       R"({"token":"0123456789abcdef0123456789abcdef","command":"probe","args":[1,2]})", kToken,
       "The arguments of probe must be an object."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<PageMessage> message = read_page_message(c.text, c.window_token);
    if (c.want_error.empty()) {
      ASSERT_TRUE(message.ok()) << message.error_text();
    } else {
      ASSERT_FALSE(message.ok());
      EXPECT_EQ(message.error_text(), c.want_error);
    }
  }
}

TEST(PageMessage, ReadsTheCommandAndItsArguments) {
  const std::string with = std::string(R"({"token":")") + kToken +
                           R"(","command":"search_files","args":{"request":{"limit":5}}})";
  const Result<PageMessage> message = read_page_message(with, kToken);
  ASSERT_TRUE(message.ok()) << message.error_text();
  EXPECT_EQ(message->command, "search_files");
  EXPECT_EQ(message->args, json({{"request", {{"limit", 5}}}}));
  // Each tail closes the JSON object, one with null arguments and one with none. Both must give an
  // empty object, so a command can look up its arguments without asking for null first.
  for (const char* tail : {R"(,"args":null})", "}"}) {
    const Result<PageMessage> bare = read_page_message(
        std::string(R"({"token":")") + kToken + R"(","command":"x")" + tail, kToken);
    ASSERT_TRUE(bare.ok()) << tail;
    EXPECT_EQ(bare->args, json::object()) << tail;
  }
}

TEST(PageMessage, EachWindowGetsASecretOfItsOwn) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const Result<std::string> token = make_bridge_token();
    ASSERT_TRUE(token.ok()) << token.error_text();
    // Two hexadecimal digits stand for a byte, so 32 of them carry 16 bytes.
    EXPECT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
  }
  // The set drops duplicates, so a size of 8 means that no secret came twice.
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace quillo::app
