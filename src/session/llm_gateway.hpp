#pragma once
// The local model-API gateway: an HTTP proxy on 127.0.0.1 between the agent and the model
// provider's API. It relays every request and answer unchanged (streams chunk by chunk), writes
// each exchange to its own log (~/.vantrel/logs/gateway-latest.log) and, when the session has a
// service session, records every POST /v1/messages as a GatewayRecord for upload.
//
//   session::LlmGateway gateway(rt, {.upstream_url = "https://…", .requested_port = 0});
//   gateway.set_upload_context({org_id, service_session_id, client});   // optional
//   gateway.start();                                             // throws AppError
//   agent_env["ANTHROPIC_BASE_URL"] = gateway.endpoint();        // "http://127.0.0.1:<port>"
//   ...
//   co_await gateway.shutdown();                                 // idempotent
//
// Only the user's own processes are served (another user's connection is closed unanswered), and
// only origin-form request targets ("/path?query") are forwarded: anything else is 400, so no
// request can name another host than the upstream. Of the request's header fields only accept,
// content-type, anthropic-version, x-api-key, authorization and anthropic-beta go upstream; the
// credentials among them never reach the log or a record.
//
// The requests and their upstream transfers run on an event loop of the gateway's own (one
// thread); the supervisor and the uploads run on the runtime given to the constructor.
//
// A supervisor keeps the server listening: after an unexpected end of the server it binds the
// same port again (three attempts, 250, 500 and 750 ms apart), and warns on standard error when
// it cannot.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/http_message.hpp"
#include "runtime/http_server.hpp"
#include "runtime/peer_owner.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "session/gateway_uploader.hpp"

namespace vantrel::services {
class AsyncHttpTransport;
}

namespace vantrel::session {

struct LlmGatewayConfig {
  std::string upstream_url;          // without a trailing "/"; request targets are appended
  std::uint16_t requested_port = 0;  // 0: the system chooses
  bool capture_bodies = false;       // redacted bodies in the log and the records
};

// Limits and seams; tests shorten the waits and watch the warnings.
struct GatewayTuning {
  std::chrono::milliseconds connect_limit{std::chrono::seconds(10)};
  // No byte from upstream for this long ends a transfer (a stream: its relay).
  std::chrono::milliseconds read_idle_limit{std::chrono::seconds(120)};
  // Total limit of a messages request that is not streamed.
  std::chrono::milliseconds message_limit{std::chrono::seconds(300)};
  // The n-th rebind attempt waits n times this.
  std::chrono::milliseconds rebind_step{std::chrono::milliseconds(250)};
  std::chrono::milliseconds upload_interval{std::chrono::seconds(30)};
  std::chrono::milliseconds server_stop_wait{std::chrono::seconds(2)};
  std::chrono::milliseconds upload_stop_wait{std::chrono::seconds(5)};
  // One line for standard error (the line feed added); empty: standard error itself.
  std::function<void(std::string_view)> warn;
  // Who owns a client's socket; empty: the kernel's table.
  runtime::TcpOwnerLookup client_owner;
};

class GatewayLog;

// What every request shares: set once by the start, read by the handler and the relays.
struct GatewayState {
  std::string upstream_url;
  bool capture_bodies = false;
  std::shared_ptr<services::AsyncHttpTransport> http;  // the upstream transfers, on the gateway's loop
  std::shared_ptr<GatewayLog> log;
  std::shared_ptr<GatewayUploader> uploader;  // none without a service session
  GatewayTuning tuning;
};

// The gateway log: one "[HH:MM:SS.mmm] [CATEGORY] message" line per call, never mixed with
// another; nothing when the log could not be opened. Never fails, and a request never waits for
// the disk: a line is queued with the time of its call and a writer thread of the log's own writes
// the queue in order, a few milliseconds later (at once when many lines wait). No queued line is
// lost: flush() returns once every line queued before it is written, and the log's end writes
// the rest first.
class GatewayLog {
 public:
  // Opens ~/.vantrel/logs/gateway-<stamp>.log (see output::debug_logger::init_gateway_log).
  static std::shared_ptr<GatewayLog> open();
  static std::shared_ptr<GatewayLog> none();
  void write(std::string_view category, std::string message);
  // The lines of a streamed chunk that begin with "event:" or "data:", each under `SSE` after the
  // secret redaction; the chunk is queued as it is, and split and redacted on the writer thread,
  // so that the relay passes the next chunk on without that work.
  void write_sse(std::string chunk);
  // A line of `body`'s redacted text (CapturedBody::redacted_text), redacted on the writer thread.
  void write_captured(std::string_view category, std::shared_ptr<CapturedBody> body);
  // A line for the process's debug log (output::debug_logger::log), queued like the others;
  // nothing when the debug log is off.
  void debug(std::string_view component, std::string message);
  void flush();
  std::optional<std::string> path() const;
  // The log has a file (lines are written, not dropped).
  bool is_open() const;

  struct Impl;
  explicit GatewayLog(std::unique_ptr<Impl> impl);
  ~GatewayLog();

 private:
  std::unique_ptr<Impl> impl_;
};

// Answers one request of the agent (any method and path) by relaying it upstream.
runtime::Task<void> proxy_handler(std::shared_ptr<GatewayState> state, runtime::HttpRequest& request,
                                  runtime::ResponseStream& answer);

class LlmGateway {
 public:
  LlmGateway(runtime::Runtime& runtime, LlmGatewayConfig config, GatewayTuning tuning = {});
  // Sends the shutdown signal without waiting for anything.
  ~LlmGateway();
  LlmGateway(const LlmGateway&) = delete;
  LlmGateway& operator=(const LlmGateway&) = delete;

  // Records go to this service session (set before start()).
  void set_upload_context(GatewayUploadContext context);

  // Builds the upstream client, opens the gateway log, binds 127.0.0.1 at the requested port and
  // starts the supervisor (and the upload task with an upload context). A start while running
  // does nothing. Throws AppError: "Failed to create HTTP client: {}", "Failed to bind to {}: {}".
  void start();

  bool running() const;
  std::optional<std::uint16_t> bound_port() const;
  // "http://127.0.0.1:<port>", or nothing before a start.
  std::optional<std::string> endpoint() const;
  const LlmGatewayConfig& config() const { return config_; }

  // Stops the server (waiting at most 2 s) and the upload task after its last batch (at most
  // 5 s). Again, or before a start: nothing.
  runtime::Task<void> shutdown();

  // Returns once every gateway log line written so far is in the file.
  void flush_log();

  // Test seam: stops the server as if it had ended by itself, runs `while_down` (say, to take
  // the port), then lets the supervisor react.
  void inject_server_exit(const std::function<void()>& while_down = {});

  struct Core;

 private:
  runtime::Runtime& runtime_;
  LlmGatewayConfig config_;
  GatewayTuning tuning_;
  std::optional<GatewayUploadContext> upload_context_;
  std::shared_ptr<Core> core_;
};

}  // namespace vantrel::session
