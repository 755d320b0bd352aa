#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "errors/result.hpp"
#include "runtime/task.hpp"

namespace vantrel::lsp {

// The outgoing side of one connection: messages from the server to the editor.
class ClientChannel {
 public:
  virtual ~ClientChannel() = default;
  // Sends a notification. Nothing is reported: a client that has gone simply misses it.
  virtual runtime::Task<void> notify(std::string method, nlohmann::json params) = 0;
  // Sends a request and waits for the answer: the client's result, or an AppError Other with
  // the client's error message or the reason no answer can come.
  virtual runtime::Task<Result<nlohmann::json>> request(std::string method, nlohmann::json params) = 0;
};

// The protocol's message types of "window/logMessage".
enum class MessageType { Error = 1, Warning = 2, Info = 3, Log = 4 };

// What the server's methods use to talk to the editor of their connection. Cheap to copy;
// copies talk to the same connection.
class ClientHandle {
 public:
  explicit ClientHandle(std::shared_ptr<ClientChannel> channel) : channel_(std::move(channel)) {}

  // "window/logMessage" with the type and the text.
  runtime::Task<void> log_message(MessageType type, std::string text) const;

  // "client/registerCapability" with one registration; fails with the client's error.
  runtime::Task<Result<void>> register_capability(std::string id, std::string method,
                                                  nlohmann::json register_options) const;

 private:
  std::shared_ptr<ClientChannel> channel_;
};

}  // namespace vantrel::lsp
