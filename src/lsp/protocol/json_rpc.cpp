/*
 * Sorts parsed JSON-RPC messages by shape and builds the ones to send. classify starts from an
 * Invalid result and sets another kind only once the shape is settled, so an early return before
 * that reports an invalid message. The builders check nothing and put their arguments straight
 * into the object.
 */
#include "lsp/protocol/json_rpc.hpp"

namespace vantrel::lsp::rpc {

namespace {

bool valid_id(const nlohmann::json& id) {
  return id.is_number_integer() || id.is_string();
}

}  // namespace

Incoming classify(nlohmann::json message) {
  Incoming incoming;
  if (!message.is_object()) return incoming;
  auto id = message.find("id");
  // A null id counts as absent: with a method the message is a notification, without one it is
  // invalid.
  bool has_id = id != message.end() && !id->is_null();
  if (has_id && !valid_id(*id)) return incoming;
  if (has_id) incoming.id = *id;
  auto method = message.find("method");
  if (method != message.end()) {
    // The id is already stored, so an invalid message can still carry one.
    if (!method->is_string()) return incoming;
    incoming.method = method->get<std::string>();
    auto params = message.find("params");
    if (params != message.end()) incoming.params = std::move(*params);
    incoming.kind = has_id ? Incoming::Kind::Request : Incoming::Kind::Notification;
    return incoming;
  }
  auto error = message.find("error");
  auto result = message.find("result");
  // When both members are present, the error wins and the result is dropped.
  if (has_id && error != message.end()) {
    incoming.error = std::move(*error);
    incoming.kind = Incoming::Kind::Response;
  } else if (has_id && result != message.end()) {
    incoming.result = std::move(*result);
    incoming.kind = Incoming::Kind::Response;
  }
  return incoming;
}

nlohmann::json response(const nlohmann::json& id, nlohmann::json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

nlohmann::json error_response(const nlohmann::json& id, ErrorCode code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", static_cast<int>(code)}, {"message", message}}}};
}

nlohmann::json notification(std::string_view method, nlohmann::json params) {
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

nlohmann::json request(const nlohmann::json& id, std::string_view method, nlohmann::json params) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

}  // namespace vantrel::lsp::rpc
