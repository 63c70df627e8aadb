#include "mcp/rpc.h"

#include <exception>
#include <utility>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "mcp/tool_definitions.h"

namespace quillo::mcp {
namespace {

using nlohmann::json;

json success_response(json id, json result) {
  json response = json::object();
  response["id"] = std::move(id);
  response["jsonrpc"] = "2.0";
  response["result"] = std::move(result);
  return response;
}

json text_content(std::string_view text) {
  json item = json::object();
  item["text"] = text;
  item["type"] = "text";
  return json::array({std::move(item)});
}

json tools_call_result(const json& params, index::Connection& conn, const std::string& db_path,
                       const ToolServices& services) {
  std::string name;
  json arguments = json::object();
  if (params.is_object()) {
    if (const auto it = params.find("name"); it != params.end() && it->is_string()) {
      name = it->get<std::string>();
    }
    if (const auto it = params.find("arguments"); it != params.end() && it->is_object()) {
      arguments = *it;
    }
  }
  Result<json> outcome = call_tool(name, arguments, conn, db_path, services);
  if (!outcome) return tool_failure_result(outcome.error_text());
  return tool_success_result(*outcome);
}

std::optional<json> dispatch(const std::string& method, const json& params, json id,
                             index::Connection& conn, const std::string& db_path,
                             const ToolServices& services) {
  if (method == "ping") return success_response(std::move(id), json::object());
  if (method == "initialize") return success_response(std::move(id), initialize_result(params));
  if (method == "tools/list") {
    json result = json::object();
    result["tools"] = tool_definitions();
    return success_response(std::move(id), std::move(result));
  }
  if (method == "tools/call") {
    return success_response(std::move(id), tools_call_result(params, conn, db_path, services));
  }
  return rpc_error_response(std::move(id), kUnknownMethodCode, "Unknown method " + method);
}

}  // namespace

json rpc_error_response(json id, int64_t code, std::string message) {
  json error = json::object();
  error["code"] = code;
  error["message"] = std::move(message);
  json response = json::object();
  response["error"] = std::move(error);
  response["id"] = std::move(id);
  response["jsonrpc"] = "2.0";
  return response;
}

json initialize_result(const json& params) {
  std::string version = kDefaultProtocolVersion;
  if (params.is_object()) {
    if (const auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
      version = it->get<std::string>();
    }
  }
  json tools_capability = json::object();
  tools_capability["tools"] = json::object();
  json server_info = json::object();
  server_info["name"] = "quillo";
  server_info["title"] = "Quillo";
  server_info["version"] = "0.2.0";
  json result = json::object();
  result["capabilities"] = std::move(tools_capability);
  result["instructions"] = kServerInstructions;
  result["protocolVersion"] = std::move(version);
  result["serverInfo"] = std::move(server_info);
  return result;
}

json tool_success_result(const json& value) {
  json result = json::object();
  result["content"] = text_content(quillo::json::dump_pretty(value));
  result["structuredContent"] = value;
  return result;
}

json tool_failure_result(std::string_view message) {
  json result = json::object();
  result["content"] = text_content(message);
  result["isError"] = true;
  return result;
}

std::optional<json> handle_rpc_message(index::Connection& conn, const std::string& db_path,
                                       std::string_view line, const ToolServices& services) {
  json id;
  bool has_id = false;
  try {
    Result<json> message = quillo::json::parse(line);
    if (!message) {
      return rpc_error_response(nullptr, kParseErrorCode, "Parse error: " + message.error_text());
    }
    if (!message->is_object()) return std::nullopt;
    std::string method;
    if (const auto it = message->find("method"); it != message->end() && it->is_string()) {
      method = it->get<std::string>();
    }
    json params;
    if (const auto it = message->find("params"); it != message->end()) params = *it;
    const auto id_it = message->find("id");
    if (id_it == message->end()) return std::nullopt;
    id = *id_it;
    has_id = true;
    return dispatch(method, params, id, conn, db_path, services);
  } catch (const std::exception& e) {
    // The id is null when the failure came before it could be read, as JSON-RPC asks.
    if (!has_id) id = nullptr;
    try {
      return rpc_error_response(std::move(id), kInternalErrorCode,
                                std::string("Internal error: ") + e.what());
    } catch (...) {
      return std::nullopt;
    }
  }
}

}  // namespace quillo::mcp
