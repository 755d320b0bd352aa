#pragma once
// The launch preparation: everything the agent and the session's background work need before the
// agent starts. The agent's extra environment and version, the event buffer and the transcript
// streamer (with a service session), the subagent tracker and its completion task, the hook
// endpoint, and the settings file that points the agent's hooks at it (with the tool-server
// configuration beside it), and the leader monitor of the session's language server when it runs.
//
//   std::unique_ptr<LaunchPreparation> prepared = prepare_launch(inputs);   // throws AppError
//   ... claude --settings prepared->settings_path ...
//   prepared->finish_session_work();  // the agent has ended: hooks stopped, uploads flushed
//   prepared.reset();                 // the secret files are gone
//
// The settings file holds the hook secret: it is a new file of mode 0600 (exclusive create, no
// link followed), in the session's private instance directory for a native launch, else in the
// system's temporary directory, and it is removed when the preparation is released, on every way
// out (return, exception). Blocks the calling thread (never an I/O thread of the runtime).

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "commands/code/code_flags.hpp"
#include "commands/code/pre_launch.hpp"
#include "commands/code/project_registration.hpp"
#include "commands/code/resource_sync_step.hpp"
#include "commands/code/service_session.hpp"
#include "commands/code_lsp/lsp_json.hpp"
#include "commands/mcp/mcp_config.hpp"
#include "runtime/runtime.hpp"
#include "services/instances/instance_paths.hpp"
#include "session/brief_service.hpp"
#include "session/convention_check.hpp"
#include "session/event_buffer.hpp"
#include "session/hook_service.hpp"
#include "session/session_delivery.hpp"
#include "session/subagent_tracker.hpp"

namespace vantrel::session {
class TranscriptStreamerHandle;
}

namespace vantrel::commands::code {

// How long the end of a session waits for the transcript streamer's last uploads.
inline constexpr std::chrono::seconds transcript_finalize_limit{5};

struct LaunchPreparationInputs {
  const CodeSessionOptions& options;  // no_tui: a native launch
  const PreLaunchContext& ready;      // the shared client
  const ProjectRegistration& registration;
  const StartedSession& session;  // service_session_id none: no service session
  const ResourceSyncResult& synced;
  std::optional<std::string> gateway_base_url;  // the running gateway's address
  bool session_lsp_running = false;
  // The session language server's port once it runs and is registered: the leader monitor starts
  // with the preparation (it takes .claude/.lsp.json over when the leader ends).
  std::optional<std::uint16_t> leader_monitor_port;
  std::chrono::milliseconds leader_monitor_period = code_lsp::kLeaderMonitorPeriod;
  runtime::Runtime& runtime;
  // The secret files' directory of a native launch; empty: a new session's instance directory.
  std::function<Result<services::InstancePaths>()> instance_paths;
};

struct LaunchPreparation {
  std::map<std::string, std::string> agent_env;
  std::string settings_path;
  mcp::TemporaryFileHandle settings_file;
  std::optional<std::string> mcp_config_path;
  mcp::TemporaryFileHandle mcp_config_file;
  std::optional<std::string> claude_version;
  std::optional<services::InstancePaths> instance_paths;  // a native launch whose private directory is ready
  std::optional<session::EventBufferHandle> event_buffer;
  std::shared_ptr<session::TranscriptStreamerHandle> transcript_streamer;
  std::unique_ptr<session::HookService> hooks;
  // The challenges the hook endpoint's convention check records (shown by the interface).
  std::shared_ptr<session::ChallengeTracker> challenges;
  std::shared_ptr<session::SubagentTracker> subagent_tracker;
  // Notified by hook handling when the agent's SessionEnd is queued.
  std::shared_ptr<session::SessionEndSignal> session_end = std::make_shared<session::SessionEndSignal>();
  std::shared_ptr<session::BriefService> briefs;
  std::future<void> subagent_completion;
  // Stopped before the session's language server is (stop_leader_monitor), and on release.
  std::unique_ptr<code_lsp::LeaderMonitor> leader_monitor;
  runtime::Runtime* runtime = nullptr;

  LaunchPreparation() = default;
  LaunchPreparation(const LaunchPreparation&) = delete;
  LaunchPreparation& operator=(const LaunchPreparation&) = delete;
  // Stops what still runs and removes the secret files.
  ~LaunchPreparation();
  // The same, for a process that ends without unwinding (the sidecar); idempotent.
  void release() noexcept;

  // After the agent has ended: stops the hook endpoint (requests in progress finish), finalises
  // the transcript streamer (at most transcript_finalize_limit) and the event buffer (its
  // outcome is logged). Idempotent; never throws.
  void finish_session_work() noexcept;
  // What the last uploads of a session left behind (`ended` is the caller's to set).
  using Delivery = session::SessionDelivery;
  // The same, the last uploads tried again after failures that may pass until `deadline`.
  Delivery finish_session_work(std::chrono::steady_clock::time_point deadline) noexcept;
  // Stops the leader monitor and waits for its thread; idempotent.
  void stop_leader_monitor() noexcept;

 private:
  Delivery finish_with(std::optional<std::chrono::steady_clock::time_point> deadline) noexcept;
};

// Throws AppError: Io when the hook endpoint or the settings file cannot be made.
std::unique_ptr<LaunchPreparation> prepare_launch(const LaunchPreparationInputs& inputs);

}  // namespace vantrel::commands::code
