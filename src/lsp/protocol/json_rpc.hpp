#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::lsp::rpc {

// The protocol's error codes that this server answers with.
enum class ErrorCode : int {
  ParseError = -32700,
  InvalidRequest = -32600,
  MethodNotFound = -32601,
  InvalidParams = -32602,
  InternalError = -32603,
};

// One message as it arrived, sorted by what it is.
struct Incoming {
  enum class Kind { Request, Notification, Response, Invalid };
  Kind kind = Kind::Invalid;
  nlohmann::json id;                    // requests and responses (null when absent)
  std::string method;                   // requests and notifications
  nlohmann::json params;                // requests and notifications (null when absent)
  nlohmann::json result;                // responses without error
  std::optional<nlohmann::json> error;  // responses with error
};

// Sorts a parsed message: a method with an id is a request, a method without one a
// notification, an id with a result or an error a response; anything else is invalid.
Incoming classify(nlohmann::json message);

nlohmann::json response(const nlohmann::json& id, nlohmann::json result);
nlohmann::json error_response(const nlohmann::json& id, ErrorCode code, std::string_view message);
nlohmann::json notification(std::string_view method, nlohmann::json params);
nlohmann::json request(const nlohmann::json& id, std::string_view method, nlohmann::json params);

}  // namespace vantrel::lsp::rpc
