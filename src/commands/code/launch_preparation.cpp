/*
 * Builds what a launch needs around the agent and takes it down again afterwards. prepare_launch
 * fills one LaunchPreparation in order of dependency: the event buffer, subagent tracker and
 * transcript streamer come before the hook service that is handed them, and the settings file
 * comes after it. Tear-down starts at the source of events: hooks stop, transcripts and buffered
 * events are flushed, then the tracker and the secret files go. The flushing step can also be run
 * earlier by itself, with a deadline, to learn what stayed undelivered.
 */
#include "commands/code/launch_preparation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <utility>

#include "commands/code/launch_helpers.hpp"
#include "commands/code/launch_transcripts.hpp"
#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "runtime/process.hpp"
#include "runtime/unbounded_channel.hpp"
#include "services/instances/instance_sweep.hpp"
#include "session/convention_check.hpp"
#include "session/hook_event_handling.hpp"
#include "session/hook_settings.hpp"
#include "session/subagent_completion.hpp"
#include "session/transcript_streamer.hpp"
#include "text/utf8.hpp"

namespace vantrel::commands::code {
namespace {

// Runs the agent's own --version and parses what it prints. A missing version never stops the
// launch: a program that did not start gives none without a log line, a failed run gives none with
// one. The call blocks for up to 10 seconds.
std::optional<std::string> agent_version() {
  const runtime::ProcessResult result =
      runtime::run_process("claude", {"--version"}, {.timeout = std::chrono::milliseconds(10000)});
  if (!result.started()) return std::nullopt;
  if (!result.succeeded()) {
    output::debug_logger::log_error("CLAUDE_VERSION", "claude --version failed");
    return std::nullopt;
  }
  std::optional<std::string> version = parse_agent_version(text::decode_utf8_lossy(result.stdout_text));
  if (version) output::debug_log("CLAUDE_VERSION", "detected: {}", *version);
  return version;
}

// The private directory of a native launch's secret files; none (the system's temporary
// directory is used) when it cannot be made.
std::optional<services::InstancePaths> native_secrets_home(const LaunchPreparationInputs& inputs) {
  // A caller's instance_paths function takes precedence over a new session's paths, which file a
  // launch without a project under "default".
  Result<services::InstancePaths> paths =
      inputs.instance_paths ? inputs.instance_paths()
                            : services::InstancePaths::new_session(inputs.registration.org_id,
                                                                   inputs.registration.project_id.value_or("default"));
  if (!paths) {
    output::debug_logger::log_error(
        "SIDECAR", fmt::format("runtime dir unavailable, using temp_dir for secrets: {}", paths.error().message()));
    return std::nullopt;
  }
  // Having paths is not enough: when the directory cannot be prepared they are dropped, so the
  // caller sees one kind of failure and falls back to the temporary directory.
  if (Result<void> ready = services::prepare_runtime(paths.value()); !ready) {
    output::debug_logger::log_error(
        "SIDECAR", fmt::format("prepare_runtime failed, using temp_dir for secrets: {}", ready.error().message()));
    return std::nullopt;
  }
  return std::move(paths).value();
}

}  // namespace

LaunchPreparation::~LaunchPreparation() {
  release();
}

// Safe to call more than once, since each step resets or checks what it used; the destructor
// relies on this after an explicit release. The order matters: session work is finished while the
// hook service and tracker still exist, and the files go last.
void LaunchPreparation::release() noexcept {
  stop_leader_monitor();
  finish_session_work();
  // The hook service was given a share of the tracker, so both are let go before the wait below; a
  // share still held would keep the completion channel open.
  hooks.reset();
  subagent_tracker.reset();
  // Waiting on a future without a state is undefined, which is the case after an earlier release
  // or when preparation ended before the task was spawned.
  if (subagent_completion.valid()) {
    // The channel closes once the tracker is gone; the task's last request is waited for a moment.
    (void)subagent_completion.wait_for(std::chrono::seconds(5));
    subagent_completion = {};
  }
  settings_file.remove();
  mcp_config_file.remove();
}

void LaunchPreparation::stop_leader_monitor() noexcept {
  leader_monitor.reset();
}

void LaunchPreparation::finish_session_work() noexcept {
  static_cast<void>(finish_with(std::nullopt));
}

LaunchPreparation::Delivery LaunchPreparation::finish_session_work(
    std::chrono::steady_clock::time_point deadline) noexcept {
  return finish_with(deadline);
}

// Stops the hooks first so that the streamer and the buffer are finished after their source. Both
// are reset once finished, so a second call skips them and returns a Delivery without their
// counts. Without a deadline the transcript counts are not filled in.
LaunchPreparation::Delivery LaunchPreparation::finish_with(
    std::optional<std::chrono::steady_clock::time_point> deadline) noexcept {
  Delivery delivery;
  try {
    if (hooks) hooks->stop();
    if (transcript_streamer) {
      if (deadline) {
        transcript_streamer->finalize(*deadline);
        transcript_streamer->release();
        // The streamer's own attempts end at the deadline; a moment more for the one under way.
        const auto limit = *deadline - std::chrono::steady_clock::now() + std::chrono::seconds(1);
        if (transcript_streamer->finished().wait_for(limit) == std::future_status::ready) {
          delivery.undelivered_turns = transcript_streamer->undelivered_turns();
        } else {
          output::debug_logger::log_error("TRANSCRIPT", "final transcript upload did not finish in time");
          // The upload's outcome is unknown here, so at least one turn is reported: a count of 0
          // becomes 1, a count of 4 stays 4.
          delivery.undelivered_turns = std::max<std::uint64_t>(1, transcript_streamer->undelivered_turns());
        }
      } else if (!finish_launch_transcripts(*transcript_streamer, transcript_finalize_limit)) {
        output::debug_logger::log_error("TRANSCRIPT", "final transcript upload did not finish in time");
      }
      transcript_streamer.reset();
    }
    if (event_buffer && runtime) {
      const Result<void> flushed =
          runtime->block_on(deadline ? event_buffer->finalize(*deadline) : event_buffer->finalize());
      if (!flushed)
        output::debug_logger::log_error("EVENT_BUFFER",
                                        fmt::format("final flush failed: {}", flushed.error().message()));
      // Read after the final flush, even a failed one, and before the reset drops the buffer.
      const session::EventBufferDelivery counts = runtime->block_on(event_buffer->delivery());
      delivery.undelivered_events = counts.undelivered_event_count;
      delivery.dropped_events = counts.dropped_event_count;
      event_buffer.reset();
    }
  } catch (const std::exception& error) {
    output::debug_logger::log_error("EVENT_BUFFER",
                                    fmt::format("finishing the session's work failed: {}", error.what()));
  }
  return delivery;
}

// Blocks while it works and may throw. Whatever was already started is then released by the
// destructor of the partly filled preparation, so each part is stored in it as soon as it exists.
std::unique_ptr<LaunchPreparation> prepare_launch(const LaunchPreparationInputs& inputs) {
  auto prepared = std::make_unique<LaunchPreparation>();
  // A borrowed pointer: the caller's runtime must outlive the preparation, whose release still
  // runs work on it.
  prepared->runtime = &inputs.runtime;
  const std::string& org_id = inputs.registration.org_id;
  const std::optional<std::string>& service_session_id = inputs.session.service_session_id;

  if (inputs.gateway_base_url) {
    prepared->agent_env["ANTHROPIC_BASE_URL"] = *inputs.gateway_base_url;
    output::debug_log("GATEWAY", "{}: {}", "env_inject",
                      fmt::format("ANTHROPIC_BASE_URL={}", *inputs.gateway_base_url));
  }
  if (inputs.session_lsp_running) {
    prepared->agent_env["ENABLE_LSP_TOOL"] = "1";
    output::debug_log("LSP", "injected ENABLE_LSP_TOOL=1");
  }
  if (inputs.leader_monitor_port) {
    prepared->leader_monitor =
        std::make_unique<code_lsp::LeaderMonitor>(*inputs.leader_monitor_port, inputs.leader_monitor_period);
  }

  // Asked before the event buffer is set up, because the version is passed to it there.
  prepared->claude_version = agent_version();

  // Without a service session there is no event buffer or streamer; the hook service then gets a
  // null buffer and no transcript paths.
  if (service_session_id) {
    prepared->event_buffer = session::EventBufferHandle::spawn(inputs.runtime, inputs.ready.api, org_id);
    prepared->event_buffer->set_service_session_id(*service_session_id);
    if (prepared->claude_version) prepared->event_buffer->set_claude_code_version(*prepared->claude_version);
    prepared->event_buffer->new_conversation_thread();
    output::debug_log("EVENT_BUFFER", "actor spawned and configured");
  }

  auto challenges = std::make_shared<session::ChallengeTracker>();
  prepared->challenges = challenges;
  // The two ends part here: the tracker owns the sender, and the receiver goes to the completion
  // task spawned at the end of this function.
  auto [completed_sender, completed_receiver] = runtime::unbounded_channel<session::CompletedSubagent>(inputs.runtime);
  prepared->subagent_tracker = std::make_shared<session::SubagentTracker>(inputs.runtime, std::move(completed_sender));

  if (service_session_id) {
    prepared->transcript_streamer = spawn_launch_transcripts(inputs.runtime, inputs.ready.api, org_id,
                                                             *service_session_id, inputs.session.capture_mode);
  }

  session::HookServiceParts parts{.org_id = org_id,
                                  .handle_event = session::handle_hook,
                                  .event_buffer = prepared->event_buffer,
                                  .subagent_tracker = prepared->subagent_tracker};
  parts.session_end = prepared->session_end;
  if (prepared->transcript_streamer) parts.transcript_paths = launch_transcript_paths(*prepared->transcript_streamer);
  if (inputs.synced.playbook_cache) {
    parts.convention_check =
        session::convention_check_parts(*inputs.synced.playbook_cache, inputs.ready.api, org_id, challenges);
  }
  // Must run before the settings are built, since they carry the port and secret of the running
  // service.
  prepared->hooks = session::HookService::start(inputs.runtime, std::move(parts));
  if (service_session_id) prepared->hooks->set_service_session_id(*service_session_id);
  if (inputs.session.capture_mode)
    inputs.runtime.block_on(prepared->hooks->set_capture_mode(*inputs.session.capture_mode));

  std::optional<std::filesystem::path> secrets_dir;
  // A native launch keeps its secret files in its instance directory; with the interface, or when
  // that directory cannot be made, secrets_dir stays empty.
  if (inputs.options.no_tui) {
    prepared->instance_paths = native_secrets_home(inputs);
    if (prepared->instance_paths) secrets_dir = prepared->instance_paths->instance_dir;
  }

  if (!secrets_dir) {
    // Hook secrets that killed sessions left behind go before this session adds its own.
    std::error_code temp_error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(temp_error);
    if (!temp_error) {
      if (const std::size_t swept = session::sweep_stale_hook_settings(temp))
        output::debug_log("HOOKS", "removed {} stale hook settings file(s) from {}", swept, temp.string());
    }
  }
  const nlohmann::json settings = session::build_hook_settings(prepared->hooks->port(), prepared->hooks->secret());
  // Invalid UTF-8 in the settings is replaced, as dump would otherwise throw. Unlike the MCP file
  // below, a failure to write this one is not caught here.
  mcp::WrittenMcpConfig settings_file =
      mcp::write_session_file(settings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), secrets_dir);
  prepared->settings_path = settings_file.path;
  // The handle is kept for the whole session, because release removes the file through it.
  prepared->settings_file = std::move(settings_file.handle);
  output::debug_log("HOOKS", "settings file: {}", prepared->settings_path);

  // An AppError here is logged and the launch goes on without an MCP config path.
  try {
    mcp::WrittenMcpConfig config = mcp::write_mcp_config(org_id, inputs.registration.project_id, secrets_dir);
    prepared->mcp_config_path = config.path;
    prepared->mcp_config_file = std::move(config.handle);
    output::debug_log("MCP", "mcp config file: {}", config.path);
  } catch (const AppError& error) {
    output::debug_logger::log_error("MCP", fmt::format("failed to write mcp config: {}", error.message()));
  }

  prepared->briefs = std::make_shared<session::BriefService>(inputs.runtime, inputs.ready.api);
  // Takes the receiving end of the tracker's channel; release drops the tracker and then waits on
  // this future.
  prepared->subagent_completion = session::spawn_subagent_completion(inputs.runtime, completed_receiver,
                                                                     inputs.ready.api, org_id, prepared->briefs);
  return prepared;
}

}  // namespace vantrel::commands::code
