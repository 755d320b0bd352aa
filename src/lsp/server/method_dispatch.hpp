#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "lsp/backend/backend.hpp"
#include "runtime/task.hpp"

namespace vantrel::lsp {

enum class Dispatched { Handled, UnknownMethod, InvalidParams };

struct RequestAnswer {
  Dispatched outcome = Dispatched::UnknownMethod;
  nlohmann::json result;  // when handled
};

// Hands a request to the Backend operation of its method: "initialize", "shutdown",
// "textDocument/definition", "textDocument/documentSymbol", "workspace/symbol".
runtime::Task<RequestAnswer> dispatch_request(Backend& backend, const std::string& method,
                                              const nlohmann::json& params);

// The same for notifications: "initialized", "textDocument/didOpen", "textDocument/didChange",
// "textDocument/didClose", "workspace/didChangeWatchedFiles".
runtime::Task<Dispatched> dispatch_notification(Backend& backend, const std::string& method,
                                                const nlohmann::json& params);

}  // namespace vantrel::lsp
