// The JSON-RPC 2.0 side of the assistant server: one message in, at most one answer out.
//
// Methods: "initialize", "ping", "tools/list", "tools/call". A line that is not one JSON value is
// answered with -32700 and id null; a message with an id and any other method with -32601. A
// message without an id, and any value that is not an object, gets no answer and runs nothing.
// A failing tool is a successful answer whose result has isError true. Every answer is a generic
// JSON value, so its members come out in ascending byte order of their keys.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/index/store.h"
#include "mcp/tool_calls.h"

namespace quillo::mcp {

inline constexpr int64_t kParseErrorCode = -32700;
inline constexpr int64_t kUnknownMethodCode = -32601;
// Used only when handling a message fails in a way that no method foresees (an exception
// outside any tool); the answer still names the message's id.
inline constexpr int64_t kInternalErrorCode = -32603;

inline constexpr char kDefaultProtocolVersion[] = "2025-06-18";
inline constexpr char kServerInstructions[] =
    "Quillo is an index of the files in the folders the user chose (names, folders, types, sizes "
    "and dates; not contents). Search it with search_files and search_folders. The index stays "
    "current while the Quillo app is open. Dates are the user's local time.";

// {error: {code, message}, id, jsonrpc: "2.0"}.
nlohmann::json rpc_error_response(nlohmann::json id, int64_t code, std::string message);

// The result of "initialize" for the request's `params`: the protocol revision is params'
// `protocolVersion` when that is a JSON string (copied unchanged), else kDefaultProtocolVersion.
nlohmann::json initialize_result(const nlohmann::json& params);

// {content: [{text: pretty JSON of value, type: "text"}], structuredContent: value}.
nlohmann::json tool_success_result(const nlohmann::json& value);
// {content: [{text: message, type: "text"}], isError: true}.
nlohmann::json tool_failure_result(std::string_view message);

// Handles one line (untrimmed; surrounding JSON white space allowed). Returns the answer, or
// nothing when none is due. Never throws.
std::optional<nlohmann::json> handle_rpc_message(index::Connection& conn,
                                                 const std::string& db_path, std::string_view line,
                                                 const ToolServices& services = {});

}  // namespace quillo::mcp
