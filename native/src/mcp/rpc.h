// The JSON-RPC 2.0 side of the assistant server: one message in, at most one answer out.
//
// Methods: "initialize", "ping", "tools/list", "tools/call". Every request gets an answer, so no
// client waits for one that will not come: a line that is not one JSON value is answered with
// -32700 and id null; a request that is not a JSON-RPC 2.0 request object (a value that is no
// object, an id that is an object, an array or a boolean, a `jsonrpc` other than "2.0") with
// -32600; a request with any other method with -32601. A message without an id is a
// notification: no answer, nothing runs. A failing tool is a successful answer whose result has
// isError true. Every answer is a generic JSON value, so its members come out in ascending byte
// order of their keys.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/index/store.h"
#include "mcp/tool_calls.h"

namespace quillo::mcp {

inline constexpr int64_t kParseErrorCode = -32700;
inline constexpr int64_t kInvalidRequestCode = -32600;
inline constexpr int64_t kUnknownMethodCode = -32601;
// Used only when handling a message fails in a way that no method foresees (an exception
// outside any tool); the answer still names the message's id.
inline constexpr int64_t kInternalErrorCode = -32603;

// The protocol revisions this server speaks, oldest first. Their tool messages are the same; only
// 2025-03-26 has batches (a JSON array of messages on one line).
inline constexpr std::array<std::string_view, 4> kProtocolVersions = {"2024-11-05", "2025-03-26",
                                                                      "2025-06-18", "2025-11-25"};
inline constexpr std::string_view kNewestProtocolVersion = kProtocolVersions.back();
inline constexpr std::string_view kBatchProtocolVersion = "2025-03-26";
// What an initialize that names no revision (or names it with another type) is answered with.
inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";
inline constexpr char kServerInstructions[] =
    "Quillo is an index of the files in the folders the user chose (names, folders, types, sizes "
    "and dates; not contents). Search it with search_files and search_folders. The index stays "
    "current while the Quillo app is open. Dates are the user's local time.";

// {error: {code, message}, id, jsonrpc: "2.0"}.
nlohmann::json rpc_error_response(nlohmann::json id, int64_t code, std::string message);

// The result of "initialize" for the request's `params`, naming the protocol revision they
// negotiate: their `protocolVersion` when it is one of kProtocolVersions, kNewestProtocolVersion
// for another text, and kDefaultProtocolVersion when there is no such text.
nlohmann::json initialize_result(const nlohmann::json& params);

// {content: [{text: pretty JSON of value, type: "text"}], structuredContent: value}.
nlohmann::json tool_success_result(const nlohmann::json& value);
// {content: [{text: message, type: "text"}], isError: true}.
nlohmann::json tool_failure_result(std::string_view message);

// What one client agreed with the server: the revision its latest initialize was answered with
// (empty before any). One client talks to one server process, so the loop keeps one of these.
struct RpcSession {
  std::string protocol_version;
};

// Handles one line (untrimmed; surrounding JSON white space allowed). Returns the answer, or
// nothing when none is due. A JSON array is a batch: once the session's revision is
// kBatchProtocolVersion its messages are handled in order and answered together as one array
// (nothing when all were notifications; an initialize inside is refused with -32600); under any
// other revision, and when empty, it is refused as a whole with -32600 and id null. Never throws.
std::optional<nlohmann::json> handle_rpc_message(RpcSession& session, index::Connection& conn,
                                                 const std::string& db_path, std::string_view line,
                                                 const ToolServices& services = {});

}  // namespace quillo::mcp
