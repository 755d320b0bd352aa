/*
 * Builds the JSON parameters of the outgoing messages and hands them to the channel; a log message
 * expects no answer, while a registration waits for the client's.
 */
#include "lsp/backend/client_handle.hpp"

namespace vantrel::lsp {

runtime::Task<void> ClientHandle::log_message(MessageType type, std::string text) const {
  nlohmann::json params = {{"type", static_cast<int>(type)}, {"message", std::move(text)}};
  co_await channel_->notify(std::string("window/logMessage"), std::move(params));
}

runtime::Task<Result<void>> ClientHandle::register_capability(std::string id, std::string method,
                                                              nlohmann::json register_options) const {
  nlohmann::json registration = {
      {"id", std::move(id)}, {"method", std::move(method)}, {"registerOptions", std::move(register_options)}};
  // The explicit array keeps the single registration a list, as the protocol requires, where plain
  // braces around one value could be read differently.
  nlohmann::json params = {{"registrations", nlohmann::json::array({std::move(registration)})}};
  auto answer = co_await channel_->request(std::string("client/registerCapability"), std::move(params));
  // Only success or failure matters here; the content of the client's result is dropped.
  if (!answer) co_return answer.error();
  co_return Result<void>::success();
}

}  // namespace vantrel::lsp
