// The messages that a page sends through the bridge (window.__QUILLO__.invoke), and who may
// send them.
//
// Every frame of a window's web view reaches the same message channel, a frame of another
// origin or a sandboxed one (origin "null") included, and the channel does not tell which frame
// spoke. So the bridge carries a secret of its window: the shell puts it into the bridge script,
// which it injects only into the top frame and only while that frame shows a page of the
// application's own origin, and the script keeps it where no other frame's code can read it. A
// message without the window's secret did not come from that bridge and calls nothing.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/platform/result.h"

namespace quillo::app {

// The rejection of a message that did not come from the bridge of one of our own pages.
inline constexpr std::string_view kForeignSenderText =
    "Only Quillo's own pages may call its commands.";

// A new secret for one window: 32 hexadecimal digits from the system's random source. Fails
// only when that source fails.
Result<std::string> make_bridge_token();

struct PageMessage {
  std::string command;
  nlohmann::json args = nlohmann::json::object();  // the named arguments (an object)
};

// Reads one message sent through the window's channel: the JSON text
// {"token": ..., "command": ..., "args": {...}}. Fails with kForeignSenderText unless `token`
// equals `window_token` (an empty window token matches nothing); then with "The page sent a
// request without a command name." when the text is not such an object or its command is not
// a string; then with "The arguments of <command> must be an object." when args is present and
// neither null nor an object. Absent or null args are the empty object.
Result<PageMessage> read_page_message(std::string_view text, std::string_view window_token);

}  // namespace quillo::app
