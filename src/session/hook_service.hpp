#pragma once
// The hook endpoint of a session: the loopback HTTP endpoint that receives every hook event of
// the agent. The agent runs `vantrel internal hook-handler` once per event; that command posts
// the event here with the session's secret, and the answer goes back to the agent.
//
//   auto hooks = session::HookService::start(runtime, {.org_id = org});
//   write_settings(session::build_hook_settings(hooks->port(), hooks->secret()));
//   co_await hooks->set_capture_mode("full");
//   hooks->set_service_session_id(id);
//   ...
//   hooks.reset();                 // stops: requests in progress finish first
//
// One route, POST "/hook" on 127.0.0.1 at port(), in this order:
//   1. the client must run as this user (other users' connections are closed unanswered);
//   2. the header `X-Hook-Secret` must equal the secret, compared in constant time, before any of
//      the body is read: otherwise 401 "unauthorized", whatever the body;
//   3. a body over 2 MiB gets 413 without being buffered;
//   4. the body must read as a HookEventRequest (415, 400 or 422 otherwise);
//   5. the event handler answers: 200 with an empty body, or 200 with a HookReply as JSON.
// A GET (or any other method) on "/hook" gets 405, any other path 404.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "runtime/async_rw_lock.hpp"
#include "runtime/peer_owner.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "session/agent_files.hpp"
#include "session/convention_check.hpp"
#include "session/event_buffer.hpp"
#include "session/session_end_signal.hpp"
#include "session/subagent_tracker.hpp"
#include "session/telemetry_state.hpp"
#include "session/transcript_paths.hpp"
#include "types/api/hook_event_request.hpp"
#include "types/api/hook_reply.hpp"
#include "types/api/session_start.hpp"

namespace vantrel::session {

using types::api::CaptureMode;

// "Full", "Structured" or "Minimal", as log lines name the mode.
std::string_view capture_mode_name(CaptureMode mode);

// A subagent that has started and not yet stopped.
struct AgentStart {
  std::string agent_type;
  std::optional<std::string> tool_use_id;
};

// A Task tool call waiting for its subagent to start.
struct PendingTask {
  std::string tool_use_id;  // equal to its key
  std::optional<std::string> task_name;
  std::optional<std::string> team_name;
  std::optional<std::string> teammate_id;
  std::optional<std::string> subagent_type;
  std::chrono::steady_clock::time_point started_at;
};

// The state that every request of one service shares. The asynchronous locks guard the value
// after them; the mutexes guard service_session_id and telemetry. No request holds two of them at once.
struct HookServiceState {
  HookServiceState(std::string secret, std::optional<std::string> org_id)
      : secret(std::move(secret)), org_id(std::move(org_id)) {}

  const std::string secret;
  const std::optional<std::string> org_id;

  runtime::AsyncRwLock capture_mode_lock;
  CaptureMode capture_mode = CaptureMode::Structured;

  runtime::AsyncRwLock active_agents_lock;
  std::unordered_map<std::string, AgentStart> active_agents;

  runtime::AsyncRwLock pending_tasks_lock;
  std::unordered_map<std::string, PendingTask> pending_tasks;

  mutable std::mutex service_session_id_mutex;
  std::optional<std::string> service_session_id;

  // The session's telemetry record, once its receiver runs; taken only for a copy or a swap.
  mutable std::mutex telemetry_mutex;
  std::shared_ptr<SharedTelemetry> telemetry;

  // Set when the service starts, never changed afterwards (see HookServiceParts).
  runtime::Runtime* runtime = nullptr;
  std::optional<EventBufferHandle> event_buffer;
  std::shared_ptr<SubagentTracker> subagent_tracker;
  TranscriptPathSink transcript_paths;
  std::function<std::chrono::steady_clock::time_point()> clock;
  HomeLookup home;
  std::optional<ConventionCheckParts> convention_check;
  std::shared_ptr<SessionEndSignal> session_end;
};

// What the endpoint does with an authenticated event: a reply to send as JSON, or none for an
// empty 200. It runs on an I/O thread of the runtime and must not block.
using HookEventHandler = std::function<runtime::Task<std::optional<types::api::HookReply>>(
    types::api::HookEventRequest event, std::shared_ptr<HookServiceState> state)>;

struct HookServiceParts {
  std::optional<std::string> org_id;
  // Empty: every authenticated event gets an empty 200.
  HookEventHandler handle_event;
  // Who owns a client's socket; empty: the kernel's table (tests report another user here).
  runtime::TcpOwnerLookup client_owner;

  // What the session's event handling (session/hook_event_handling.hpp) works with; each may be
  // absent, which turns its part of the handling off.
  std::optional<EventBufferHandle> event_buffer;
  std::shared_ptr<SubagentTracker> subagent_tracker;
  TranscriptPathSink transcript_paths;
  // The monotonic clock of the Task-call correlation; empty: std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Where ~ is for the transcript checks; empty: process_home().
  HomeLookup home;
  // The prompt convention check (session/convention_check.hpp); none: every prompt is allowed.
  // Its runtime is the service's.
  std::optional<ConventionCheckParts> convention_check;
  // Notified once the agent's SessionEnd event has been queued.
  std::shared_ptr<SessionEndSignal> session_end;
};

// The body limit of the hook endpoint, and how long a stop lets running requests finish.
inline constexpr std::size_t hook_body_limit = 2 * 1024 * 1024;
inline constexpr std::chrono::seconds hook_stop_grace{10};

class HookService {
 public:
  // Listens on 127.0.0.1 at a port the system picks, with a fresh secret (a version-4 UUID, 36
  // characters), and serves until the handle goes. Throws AppError (Io) when it cannot listen.
  static std::unique_ptr<HookService> start(runtime::Runtime& runtime, HookServiceParts parts = {});

  // Stops the endpoint (see stop()).
  ~HookService();
  HookService(const HookService&) = delete;
  HookService& operator=(const HookService&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& secret() const { return state_->secret; }
  const std::shared_ptr<HookServiceState>& state() const { return state_; }

  // "full" gives Full, "minimal" Minimal, any other text Structured; logs the mode set.
  runtime::Task<void> set_capture_mode(std::string text);
  runtime::Task<CaptureMode> capture_mode() const;

  // Stores the service's id of the session (the latest call wins) and logs it.
  void set_service_session_id(std::string id);
  std::optional<std::string> service_session_id() const;

  // Hands the endpoint the session's telemetry record (replacing any earlier one), so that
  // SessionStart and PreCompact keep it in step with the agent; logs "telemetry state wired up".
  void set_telemetry_state(std::shared_ptr<SharedTelemetry> telemetry);

  // Stops accepting, lets requests in progress finish (for up to hook_stop_grace), then returns.
  // Idempotent; blocks, so never call it (or drop the handle) on an I/O thread.
  void stop();

  struct Endpoint;

 private:
  HookService(std::shared_ptr<HookServiceState> state, std::unique_ptr<Endpoint> endpoint, std::uint16_t port);

  std::shared_ptr<HookServiceState> state_;
  std::unique_ptr<Endpoint> endpoint_;
  std::uint16_t port_;
};

// Whether a request's X-Hook-Secret header (none when absent) carries `secret`. A value with a
// byte outside visible ASCII and tab counts as absent; the comparison over equal lengths takes
// the same time wherever the first difference lies.
bool hook_secret_matches(std::string_view secret, std::optional<std::string_view> header);

}  // namespace vantrel::session
