#pragma once
// Sending one request to a sidecar's control socket and reading its answer (framing:
// services/instances/control_socket.hpp). Blocks for at most about twice the limit's time (connect and
// write, then the read): asynchronous code runs it on the blocking pool.
//
//   ControlOutcome outcome = query_control_socket(paths.socket_path, ControlRequest::Status);
//   if (const ControlResponse* answer = outcome.answer()) …
//   else if (outcome.not_running()) …
//   else … outcome.failure()->message() …

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <variant>

#include "errors/app_error.hpp"
#include "services/instances/control_socket.hpp"
#include "types/api/control_messages.hpp"

namespace vantrel::services {

class ControlOutcome {
 public:
  struct NotRunning {};

  static ControlOutcome answered(types::api::ControlResponse response) { return ControlOutcome(std::move(response)); }
  static ControlOutcome not_running_socket() { return ControlOutcome(NotRunning{}); }
  static ControlOutcome failed(AppError error) { return ControlOutcome(std::move(error)); }

  // The decoded answer, when the sidecar gave one.
  const types::api::ControlResponse* answer() const { return std::get_if<types::api::ControlResponse>(&state_); }
  // The socket file does not exist.
  bool not_running() const { return std::holds_alternative<NotRunning>(state_); }
  // Why the exchange failed: Io (connect, write, read), Json (no answer or not an answer),
  // Other (a socket of another user).
  const AppError* failure() const { return std::get_if<AppError>(&state_); }

 private:
  template <class State>
  explicit ControlOutcome(State state) : state_(std::move(state)) {}

  std::variant<types::api::ControlResponse, NotRunning, AppError> state_;
};

// Refuses a socket file owned by another user than `own_uid` ("control socket {} owned by uid
// {} (expected {}); refusing") before connecting.
ControlOutcome query_control_socket(const std::filesystem::path& socket_path, types::api::ControlRequest request,
                                    const ControlLimits& limits = ControlLimits::client(), uid_t own_uid = ::geteuid());

}  // namespace vantrel::services
