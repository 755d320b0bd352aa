/*
 * Joins a session's telemetry parts in one handle and starts the local receiver. The order
 * matters: create() makes the optional forwarder, start_telemetry_receiver() passes its sender to
 * the receiver and stores port and stop in the handle, and telemetry_env() then builds the
 * endpoint addresses from that port.
 */
#include "session/telemetry_handle.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "runtime/http_server.hpp"

namespace vantrel::session {

ReceiverShutdown::ReceiverShutdown(std::unique_ptr<runtime::HttpServer> server) : server_(std::move(server)) {}

ReceiverShutdown::~ReceiverShutdown() {
  fire();
}

void ReceiverShutdown::fire() {
  // The server is kept after stopping, so an explicit fire() is followed by a second stop() from
  // the destructor.
  if (server_) server_->stop();
}

TelemetryHandle TelemetryHandle::create(runtime::Runtime& runtime, std::optional<ForwarderConfig> config,
                                        ForwarderPoster poster) {
  TelemetryHandle handle;
  // A refused or incomplete configuration gives a null forwarder here, the same as passing none.
  if (config) handle.forwarder = SpanForwarder::create(runtime, std::move(*config), std::move(poster));
  return handle;
}

std::shared_ptr<ReceiverState> start_telemetry_receiver(runtime::Runtime& runtime, TelemetryHandle& handle,
                                                        ReceiverOptions options) {
  std::optional<ForwarderSender> forwarder;
  // The sender is copied now; a forwarder put into the handle later would not reach this receiver.
  if (handle.forwarder) forwarder = handle.forwarder->sender();
  auto receiver = std::make_shared<ReceiverState>(handle.state, std::move(forwarder));
  auto server = std::make_unique<runtime::HttpServer>(
      runtime, runtime::HttpServerOptions{.port = 0,
                                          .body_limit = otlp_body_limit,
                                          .stop_grace = options.stop_grace,
                                          .too_large_text = std::string(otlp_too_large_text),
                                          .client_owner = std::move(options.client_owner)});
  // Mounted before start(), so no request can arrive ahead of its route.
  mount_otlp_routes(*server, receiver);
  try {
    server->start();
  } catch (const std::system_error& error) {
    // The handle is still unchanged here: port and shutdown are set after a successful start.
    throw AppError::io(error.code());
  }
  // The options ask for port 0, so the real number exists once the server has started. It is read
  // before the server is moved away.
  handle.port = server->port();
  // Replacing an earlier value destroys it, which stops the previous receiver and blocks until
  // that is done.
  handle.shutdown = std::make_unique<ReceiverShutdown>(std::move(server));
  output::debug_log("TELEMETRY", "receiver listening on http://127.0.0.1:{}", handle.port);
  return receiver;
}

std::map<std::string, std::string> telemetry_env(const TelemetryHandle& handle) {
  // Needs a started receiver: before that the port is 0 and the addresses lead nowhere.
  const std::string base = fmt::format("http://127.0.0.1:{}", handle.port);
  return {
      {"CLAUDE_CODE_ENABLE_TELEMETRY", "1"},
      {"OTEL_METRICS_EXPORTER", "otlp"},
      {"OTEL_LOGS_EXPORTER", "otlp"},
      {"OTEL_TRACES_EXPORTER", "otlp"},
      {"OTEL_LOG_USER_PROMPTS", "1"},
      {"OTEL_EXPORTER_OTLP_PROTOCOL", "http/json"},
      {"OTEL_EXPORTER_OTLP_METRICS_ENDPOINT", base + "/v1/metrics"},
      {"OTEL_EXPORTER_OTLP_LOGS_ENDPOINT", base + "/v1/logs"},
      {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", base + "/v1/traces"},
      {"OTEL_METRIC_EXPORT_INTERVAL", "1000"},
      {"OTEL_LOGS_EXPORT_INTERVAL", "500"},
  };
}

}  // namespace vantrel::session
