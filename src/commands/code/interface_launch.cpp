#include "commands/code/interface_launch.hpp"

#include <exception>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "errors/app_error.hpp"
#include "tui/interface/launchers.hpp"

namespace vantrel::commands::code {

session::shutdown_ops::ShutdownContext shutdown_context(const SessionLaunchContext& launch) {
  session::shutdown_ops::ShutdownContext shutdown;
  shutdown.org_id = launch.org_id;
  if (launch.session != nullptr) shutdown.session_id = launch.session->session_id;
  shutdown.client = launch.api_client;
  std::error_code error;
  std::filesystem::path here = std::filesystem::current_path(error);
  if (!error) shutdown.working_dir = std::move(here);
  if (const LaunchPreparation* preparation = launch.preparation) {
    // The finalisation drains both itself; the preparation's own drain afterwards finds nothing left.
    shutdown.streamer = preparation->transcript_streamer;
    shutdown.event_buffer = preparation->event_buffer;
    shutdown.session_end = preparation->session_end;
  }
  shutdown.delivery = std::make_shared<session::DeliverySlot>();
  return shutdown;
}

tui::LspStatus sidebar_lsp_status(const code_lsp::LspLaunchState& state) {
  using tui::LspState;
  return std::visit(
      [](const auto& held) -> tui::LspStatus {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, code_lsp::LspIndexReady>) {
          return {.state = LspState::RunningWithFiles, .indexed_files = held.files};
        } else if constexpr (std::is_same_v<Held, code_lsp::LspIndexUnavailable>) {
          return {.state = LspState::Running};
        } else if constexpr (std::is_same_v<Held, code_lsp::LspServerNotRunning>) {
          return {.state = LspState::Failed};
        } else if constexpr (std::is_same_v<Held, code_lsp::LspPluginNotEnabled>) {
          return {.state = LspState::PluginOff};
        } else {
          return {.state = LspState::Unknown};
        }
      },
      state);
}

tui::SessionLaunchContext interface_context(const SessionLaunchContext& launch) {
  tui::SessionLaunchContext context;
  context.no_title = launch.no_title;
  context.agent_debug = launch.debug;
  context.skip_permissions = launch.dangerously_skip_permissions;
  context.chrome = launch.chrome;
  context.settings_file = launch.settings_path;
  context.mcp_config_file = launch.mcp_config_path;
  context.append_system_prompt = launch.artifact_context;
  context.agent_env = launch.agent_env;
  context.client = launch.api_client;
  context.auth = launch.auth_manager;
  context.terminal_warning = launch.terminal_warning;
  context.org_id = launch.org_id;
  context.project_id = launch.project_id;
  context.session_context = std::make_shared<tui::InterfaceSessionContext>();
  context.lsp_status = sidebar_lsp_status(launch.lsp_launch);
  context.synced_resources = launch.synced_resources;
  if (const StartedSession* session = launch.session; session != nullptr && session->session_id) {
    // Requests about the session name it by the id the service gave when it opened it.
    context.service_session = tui::ServiceSessionRecord{
        .id = *session->session_id, .org_id = launch.org_id, .request_session_id = *session->session_id};
    context.dashboard_url = session->dashboard_url;
    context.plan_info = session->plan;
    if (session->thread_position) {
      context.chain = tui::ChainPosition{.position = session->thread_position->position,
                                         .total = session->thread_position->total_in_thread};
    }
    context.telemetry_config = session->telemetry;
    context.shutdown = shutdown_context(launch);
  }
  if (const LaunchPreparation* preparation = launch.preparation) {
    context.agent_version = preparation->claude_version;
    context.event_buffer = preparation->event_buffer;
    context.hook_service = preparation->hooks.get();
    context.challenge_tracker = preparation->challenges;
  }
  return context;
}

InterfaceOutcome interface_outcome(const tui::RunOutcome& outcome) {
  InterfaceOutcome result{.exit_code = outcome.exit_code};
  if (outcome.stats) {
    result.statistics = SessionStatistics{.elapsed_seconds = outcome.stats->elapsed_seconds,
                                          .total_tokens = outcome.stats->total_tokens,
                                          .estimated_cost = outcome.stats->cost};
  }
  return result;
}

InterfaceOutcome run_session_interface(SessionLaunchContext& launch, runtime::LazyRuntime& runtime,
                                       tui::RunAsyncOptions options) {
  // The hook endpoint and the event buffer already run on the preparation's runtime: the
  // interface's background side joins them there.
  runtime::Runtime* shared = launch.preparation != nullptr ? launch.preparation->runtime : nullptr;
  if (shared == nullptr) {
    try {
      shared = &runtime.get();
    } catch (const std::exception& error) {
      throw AppError::terminal(error.what());
    }
  }
  tui::SessionLaunchContext context = interface_context(launch);
  const std::shared_ptr<session::DeliverySlot> slot = context.shutdown ? context.shutdown->delivery : nullptr;
  InterfaceOutcome outcome = interface_outcome(tui::run_with_session(std::move(context), shared, std::move(options)));
  if (slot) {
    // A finalisation that never got to its end (it ran out of time, or never ran) did not end
    // the session either.
    outcome.delivery = slot->get().value_or(session::SessionDelivery{.ended = false});
  }
  return outcome;
}

}  // namespace vantrel::commands::code
