#pragma once
// The session's telemetry handle: the shared TelemetryState, the receiver's port and its stop,
// and optionally a span forwarder; and the environment that points the agent's exporters at the
// receiver.
//
//   session::TelemetryHandle handle = session::TelemetryHandle::create(runtime);   // no forwarder
//   auto receiver = session::start_telemetry_receiver(runtime, handle);           // binds 127.0.0.1:0
//   for (auto& [name, value] : session::telemetry_env(handle)) child_env[name] = value;
//   ...
//   handle.shutdown.reset();   // the receiver stops: requests in progress finish first
//
// The receiver serves only this user's processes (the loopback server's same-user check), so no
// other local user can post spans, costs or a session id into a session.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "runtime/peer_owner.hpp"
#include "runtime/runtime.hpp"
#include "session/otlp_receiver.hpp"
#include "session/telemetry_forwarder.hpp"
#include "session/telemetry_state.hpp"

namespace vantrel::runtime {
class HttpServer;
}

namespace vantrel::session {

// Stops the receiver when fired or dropped: it stops accepting, lets running requests finish,
// then returns. Blocks, so never fire or drop it on an I/O thread.
class ReceiverShutdown {
 public:
  explicit ReceiverShutdown(std::unique_ptr<runtime::HttpServer> server);
  ~ReceiverShutdown();
  ReceiverShutdown(const ReceiverShutdown&) = delete;
  ReceiverShutdown& operator=(const ReceiverShutdown&) = delete;
  void fire();

 private:
  std::unique_ptr<runtime::HttpServer> server_;
};

struct TelemetryHandle {
  // Without a configuration, or with one that is incomplete or refused, there is no forwarder.
  static TelemetryHandle create(runtime::Runtime& runtime, std::optional<ForwarderConfig> config = std::nullopt,
                                ForwarderPoster poster = {});

  // Set by start_telemetry_receiver.
  std::unique_ptr<ReceiverShutdown> shutdown;
  std::unique_ptr<SpanForwarder> forwarder;
  std::shared_ptr<SharedTelemetry> state = std::make_shared<SharedTelemetry>();
  std::uint16_t port = 0;  // 0 until the receiver is bound
};

struct ReceiverOptions {
  std::chrono::milliseconds stop_grace{2'000};
  // Who owns a client's socket (empty: the kernel's table); tests report another user here.
  runtime::TcpOwnerLookup client_owner;
};

// Binds the receiver on 127.0.0.1 at a port the system picks, serves the three routes with the
// handle's state and forwarder, and stores the port and the stop in the handle. Throws AppError
// (Io) when it cannot listen. Gives the receiver's shared state.
std::shared_ptr<ReceiverState> start_telemetry_receiver(runtime::Runtime& runtime, TelemetryHandle& handle,
                                                        ReceiverOptions options = {});

// The eleven variables that make the agent export metrics, logs and traces to the handle's
// receiver with OTLP over HTTP and JSON.
std::map<std::string, std::string> telemetry_env(const TelemetryHandle& handle);

}  // namespace vantrel::session
