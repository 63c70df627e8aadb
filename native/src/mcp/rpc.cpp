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

json invalid_request(json id, std::string_view reason) {
  return rpc_error_response(std::move(id), kInvalidRequestCode,
                            "Invalid Request: " + std::string(reason));
}

// JSON-RPC ids are texts, numbers or null; anything else cannot be matched to a request.
bool is_usable_id(const json& id) { return id.is_null() || id.is_string() || id.is_number(); }

std::optional<json> dispatch(RpcSession& session, const std::string& method, const json& params,
                             json id, bool in_batch, index::Connection& conn,
                             const std::string& db_path, const ToolServices& services) {
  if (method == "ping") return success_response(std::move(id), json::object());
  if (method == "initialize") {
    if (in_batch) return invalid_request(std::move(id), "initialize cannot be part of a batch.");
    json result = initialize_result(params);
    session.protocol_version = result["protocolVersion"].get<std::string>();
    return success_response(std::move(id), std::move(result));
  }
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

// One message of a line or of a batch. `id` is filled in once it is known, for the answer to an
// exception.
std::optional<json> handle_message(RpcSession& session, const json& message, bool in_batch,
                                   json& id, index::Connection& conn, const std::string& db_path,
                                   const ToolServices& services) {
  if (!message.is_object()) return invalid_request(nullptr, "a request must be a JSON object.");
  const auto id_it = message.find("id");
  if (id_it != message.end()) {
    if (!is_usable_id(*id_it)) {
      return invalid_request(nullptr, "the id must be a string, a number or null.");
    }
    id = *id_it;
  }
  // A missing `jsonrpc` is tolerated, as hand-written clients leave it out; a different
  // version is another protocol, and its request is refused rather than answered as this one.
  if (const auto it = message.find("jsonrpc"); it != message.end() && *it != "2.0") {
    return invalid_request(std::move(id), "jsonrpc must be \"2.0\".");
  }
  if (id_it == message.end()) return std::nullopt;
  std::string method;
  if (const auto it = message.find("method"); it != message.end() && it->is_string()) {
    method = it->get<std::string>();
  }
  json params;
  if (const auto it = message.find("params"); it != message.end()) params = *it;
  return dispatch(session, method, params, id, in_batch, conn, db_path, services);
}

std::optional<json> handle_batch(RpcSession& session, const json& batch, json& id,
                                 index::Connection& conn, const std::string& db_path,
                                 const ToolServices& services) {
  if (batch.empty()) return invalid_request(nullptr, "an empty batch holds no request.");
  if (session.protocol_version != kBatchProtocolVersion) {
    return invalid_request(nullptr, "batches belong to protocol revision " +
                                        std::string(kBatchProtocolVersion) +
                                        " only; send one message a line.");
  }
  json answers = json::array();
  for (const json& message : batch) {
    id = nullptr;
    if (std::optional<json> answer =
            handle_message(session, message, true, id, conn, db_path, services)) {
      answers.push_back(std::move(*answer));
    }
  }
  id = nullptr;
  if (answers.empty()) return std::nullopt;
  return answers;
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

namespace {

// The revision answered to an initialize with these `params`: their `protocolVersion` when it is
// one of kProtocolVersions, kNewestProtocolVersion for another text, and kDefaultProtocolVersion
// when there is no such text (absent, another type, no params).
std::string negotiated_protocol_version(const json& params) {
  if (params.is_object()) {
    if (const auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
      const std::string& asked = it->get_ref<const std::string&>();
      for (const std::string_view known : kProtocolVersions) {
        if (asked == known) return asked;
      }
      // A client that names a revision we do not speak gets the newest we do, so it can decide
      // whether to go on; one that names none has always been answered with the default.
      return std::string(kNewestProtocolVersion);
    }
  }
  return std::string(kDefaultProtocolVersion);
}

}  // namespace

json initialize_result(const json& params) {
  std::string version = negotiated_protocol_version(params);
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

std::optional<json> handle_rpc_message(RpcSession& session, index::Connection& conn,
                                       const std::string& db_path, std::string_view line,
                                       const ToolServices& services) {
  // Stays null until a message's id is read: JSON-RPC answers with null what it cannot match.
  json id;
  try {
    Result<json> message = quillo::json::parse(line);
    if (!message) {
      return rpc_error_response(nullptr, kParseErrorCode, "Parse error: " + message.error_text());
    }
    if (message->is_array()) return handle_batch(session, *message, id, conn, db_path, services);
    return handle_message(session, *message, false, id, conn, db_path, services);
  } catch (const std::exception& e) {
    try {
      return rpc_error_response(std::move(id), kInternalErrorCode,
                                std::string("Internal error: ") + e.what());
    } catch (...) {
      return std::nullopt;
    }
  }
}

}  // namespace quillo::mcp
