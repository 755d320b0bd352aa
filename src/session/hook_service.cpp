/*
 * Runs the session's loopback endpoint. HookService::start fills the shared state, gives the HTTP
 * server its route, secret check and fallback, and only then lets it listen. A request passes
 * check_secret on its head; answer_event then reads the body into an event and hands it to the
 * handler along with the state. The service and the route's closure both hold the state by
 * shared_ptr, so a request can use it for as long as it runs. Values that change while serving sit
 * behind their own locks, and stop() waits on the server.
 */
#include "session/hook_service.hpp"

#include <system_error>
#include <utility>
#include <variant>

#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "runtime/http_server.hpp"
#include "runtime/uuid.hpp"

namespace vantrel::session {

namespace {

constexpr std::string_view hook_service_log = "HOOK_SERVICE";
constexpr std::string_view hook_path = "/hook";
constexpr std::string_view secret_header = "X-Hook-Secret";

using runtime::HttpRequest;
using runtime::HttpResponse;
using runtime::Task;
using types::api::HookEventRequest;

bool is_visible_ascii_or_tab(std::string_view value) {
  for (unsigned char byte : value) {
    // Read as unsigned, a byte from 128 up fails the upper bound: 0xC3 is 195. Delete (127) is
    // refused too, while an empty value passes and is left to the length check.
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

// Before the body: the secret, or 401.
std::optional<HttpResponse> check_secret(const std::string& secret, const HttpRequest& head) {
  std::optional<std::string> header = head.header(secret_header);
  // `given` only views the string in `header`, which therefore has to stay in scope until the
  // comparison is done.
  std::optional<std::string_view> given;
  if (header) given = *header;
  if (hook_secret_matches(secret, given)) return std::nullopt;
  output::debug_log(hook_service_log, "rejected request: invalid or missing X-Hook-Secret");
  return HttpResponse::text(401, "unauthorized");
}

// `state` is taken by value so that the coroutine owns a share of it across suspensions. The
// handler and the request are references and must outlive it; the route's lambda awaits it to the
// end.
Task<HttpResponse> answer_event(std::shared_ptr<HookServiceState> state, const HookEventHandler& handle_event,
                                const HttpRequest& request) {
  std::optional<std::string> content_type = request.header("Content-Type");
  std::optional<std::string_view> content_type_view;
  if (content_type) content_type_view = *content_type;
  types::api::HookBodyReading reading = types::api::read_hook_event_request(content_type_view, request.body);
  if (auto* refusal = std::get_if<types::api::HookBodyRefusal>(&reading)) {
    co_return HttpResponse::text(refusal->status, std::move(refusal->text));
  }
  HookEventRequest event = std::get<HookEventRequest>(std::move(reading));
  std::optional<types::api::HookReply> reply;
  // Calling an empty std::function would throw, so it is tested first. No handler and a handler
  // without a reply both end in the empty 200.
  if (handle_event) reply = co_await handle_event(std::move(event), std::move(state));
  if (!reply) co_return HttpResponse{.status = 200};
  co_return HttpResponse::json(200, types::api::write_hook_reply(*reply));
}

}  // namespace

std::string_view capture_mode_name(CaptureMode mode) {
  switch (mode) {
    case CaptureMode::Full:
      return "Full";
    case CaptureMode::Minimal:
      return "Minimal";
    // Leaving the switch here gives every path a return value, so a number outside the enumerators
    // also reads as "Structured".
    case CaptureMode::Structured:
      break;
  }
  return "Structured";
}

bool hook_secret_matches(std::string_view secret, std::optional<std::string_view> header) {
  if (!header || !is_visible_ascii_or_tab(*header)) return false;
  // Equal lengths keep the index into the header within range below.
  if (header->size() != secret.size()) return false;
  // Every byte is compared, and the differences accumulate: no early exit.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    // XOR is zero only for equal bytes, and OR never clears a bit: 'a' (0x61) against 'c' (0x63)
    // leaves 0x02, whatever follows.
    difference = static_cast<unsigned char>(
        difference | (static_cast<unsigned char>(secret[i]) ^ static_cast<unsigned char>((*header)[i])));
  }
  return difference == 0;
}

struct HookService::Endpoint {
  Endpoint(runtime::Runtime& runtime, runtime::HttpServerOptions options) : server(runtime, std::move(options)) {}
  runtime::HttpServer server;
};

std::unique_ptr<HookService> HookService::start(runtime::Runtime& runtime, HookServiceParts parts) {
  auto state = std::make_shared<HookServiceState>(runtime::uuid_v4(), std::move(parts.org_id));
  // The fields set from here on have no lock, so they must be complete before server.start() lets
  // the first request in.
  state->runtime = &runtime;
  state->event_buffer = std::move(parts.event_buffer);
  state->subagent_tracker = std::move(parts.subagent_tracker);
  state->transcript_paths = std::move(parts.transcript_paths);
  state->clock = parts.clock ? std::move(parts.clock) : [] { return std::chrono::steady_clock::now(); };
  state->home = parts.home ? std::move(parts.home) : process_home();
  state->convention_check = std::move(parts.convention_check);
  state->session_end = std::move(parts.session_end);
  // The check runs on the service's runtime, whatever the caller had put there.
  if (state->convention_check) state->convention_check->runtime = &runtime;
  runtime::HttpServerOptions options;
  options.body_limit = hook_body_limit;
  options.stop_grace = hook_stop_grace;
  options.too_large_text = "Failed to buffer the request body: length limit exceeded";
  options.client_owner = std::move(parts.client_owner);
  auto endpoint = std::make_unique<Endpoint>(runtime, std::move(options));

  runtime::HttpServer& server = endpoint->server;
  server.route(
      "POST", std::string(hook_path),
      [state, handle_event = std::move(parts.handle_event)](const HttpRequest& request) -> Task<HttpResponse> {
        co_return co_await answer_event(state, handle_event, request);
      },
      [secret = state->secret](const HttpRequest& head) { return check_secret(secret, head); });
  // A request for the hook path arrives here when its method did not match the route, hence 405
  // with the one method allowed.
  server.fallback([](const HttpRequest& request) -> Task<HttpResponse> {
    if (request.path == hook_path) {
      HttpResponse refusal{.status = 405};
      refusal.headers.set("Allow", "POST");
      co_return refusal;
    }
    co_return HttpResponse{.status = 404};
  });
  try {
    server.start();
  } catch (const std::system_error& error) {
    throw AppError::io(error.code());
  }
  // The system picks the port while the server starts, so it can be read only now.
  const std::uint16_t port = server.port();
  output::debug_log(hook_service_log, "starting on port {}", port);
  // The constructor is private and out of reach of std::make_unique.
  return std::unique_ptr<HookService>(new HookService(std::move(state), std::move(endpoint), port));
}

HookService::HookService(std::shared_ptr<HookServiceState> state, std::unique_ptr<Endpoint> endpoint,
                         std::uint16_t port)
    : state_(std::move(state)), endpoint_(std::move(endpoint)), port_(port) {}

HookService::~HookService() {
  stop();
}

void HookService::stop() {
  endpoint_->server.stop();
}

Task<void> HookService::set_capture_mode(std::string text) {
  const CaptureMode mode = types::api::capture_mode_from_text(text);
  {
    // The inner scope releases the lock before the log line is written.
    runtime::AsyncRwLock::Guard guard = co_await state_->capture_mode_lock.lock();
    state_->capture_mode = mode;
  }
  output::debug_log(hook_service_log, "capture_mode set to: {}", capture_mode_name(mode));
}

Task<CaptureMode> HookService::capture_mode() const {
  runtime::AsyncRwLock::Guard guard = co_await state_->capture_mode_lock.lock_shared();
  co_return state_->capture_mode;
}

void HookService::set_service_session_id(std::string id) {
  // Logged before the move below empties `id`.
  output::debug_log(hook_service_log, "llm_session_id set: {}", id);
  std::lock_guard lock(state_->service_session_id_mutex);
  state_->service_session_id = std::move(id);
}

std::optional<std::string> HookService::service_session_id() const {
  // The copy is made while the lock is held; a reference would let a later set change it under the
  // caller.
  std::lock_guard lock(state_->service_session_id_mutex);
  return state_->service_session_id;
}

void HookService::set_telemetry_state(std::shared_ptr<SharedTelemetry> telemetry) {
  {
    // Only the pointer is replaced: whoever copied the earlier one keeps that record alive.
    std::lock_guard lock(state_->telemetry_mutex);
    state_->telemetry = std::move(telemetry);
  }
  output::debug_log(hook_service_log, "telemetry state wired up");
}

}  // namespace vantrel::session
