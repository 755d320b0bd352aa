/*
 * Fills the interface's launch record from the service session and the preparation, runs the
 * interface, and turns its result into an exit code, figures and an account of the delivery.
 * add_service_session attaches a shutdown context with a shared delivery slot;
 * run_session_interface keeps its own reference to that slot, blocks while the interface runs, and
 * then reads what was left there. The record's organisation and client must be set before
 * add_service_session, because the shutdown context copies them.
 */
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

session::shutdown_ops::ShutdownContext shutdown_context(const tui::SessionLaunchContext& context,
                                                        const StartedSession& session,
                                                        const LaunchPreparation* preparation) {
  session::shutdown_ops::ShutdownContext shutdown;
  shutdown.org_id = context.org_id;
  shutdown.service_session_id = session.service_session_id;
  shutdown.client = context.client;
  std::error_code error;
  std::filesystem::path here = std::filesystem::current_path(error);
  // When the current directory cannot be read, for instance because it was deleted, the field
  // keeps its default and the launch goes on.
  if (!error) shutdown.working_dir = std::move(here);
  if (preparation != nullptr) {
    // The finalisation drains both itself; the preparation's own drain afterwards finds nothing left.
    shutdown.streamer = preparation->transcript_streamer;
    shutdown.event_buffer = preparation->event_buffer;
    shutdown.session_end = preparation->session_end;
  }
  // A new slot for each context, so the result of one session cannot be taken for that of another.
  shutdown.delivery = std::make_shared<session::DeliverySlot>();
  return shutdown;
}

tui::LspStatus sidebar_lsp_status(const code_lsp::LspLaunchState& state) {
  using tui::LspState;
  // The last branch takes in whatever is not named before it: an alternative added to the variant
  // later would compile and show as Unknown.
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

void add_service_session(tui::SessionLaunchContext& context, const StartedSession& session,
                         const LaunchPreparation* preparation) {
  // Without an id this function leaves the shutdown context alone too; if it is unset,
  // run_session_interface finds no slot and sets no delivery in the outcome.
  if (!session.service_session_id) return;
  // Requests about the session name it by the id the service gave when it opened it.
  context.service_session =
      tui::ServiceSessionRecord{.service_session_id = *session.service_session_id, .org_id = context.org_id};
  context.dashboard_url = session.dashboard_url;
  context.plan_info = session.plan;
  if (session.thread_position) {
    context.chain = tui::ChainPosition{.position = session.thread_position->position,
                                       .total = session.thread_position->total_in_thread};
  }
  context.telemetry_config = session.telemetry;
  context.shutdown = shutdown_context(context, session, preparation);
}

void add_preparation(tui::SessionLaunchContext& context, const LaunchPreparation& preparation) {
  context.agent_version = preparation.claude_version;
  context.event_buffer = preparation.event_buffer;
  context.hook_service = preparation.hooks.get();
  context.challenge_tracker = preparation.challenges;
}

InterfaceOutcome interface_outcome(const tui::RunOutcome& outcome) {
  InterfaceOutcome result{.exit_code = outcome.exit_code};
  // Without figures the statistics stay unset, which session_summary_text treats as nothing to
  // show.
  if (outcome.stats) {
    result.statistics = SessionStatistics{.elapsed_seconds = outcome.stats->elapsed_seconds,
                                          .total_tokens = outcome.stats->total_tokens,
                                          .estimated_cost = outcome.stats->cost};
  }
  return result;
}

InterfaceOutcome run_session_interface(InterfaceLaunch& launch, runtime::LazyRuntime& runtime,
                                       tui::RunAsyncOptions options) {
  // The hook endpoint and the event buffer already run on the preparation's runtime: the
  // interface's background side joins them there.
  runtime::Runtime* shared = launch.preparation != nullptr ? launch.preparation->runtime : nullptr;
  // The lazy runtime is asked only when the preparation brings none, so a shared one is not
  // doubled. A failure to make it becomes a Terminal error, like other reasons the interface
  // cannot run.
  if (shared == nullptr) {
    try {
      shared = &runtime.get();
    } catch (const std::exception& error) {
      throw AppError::terminal(error.what());
    }
  }
  const tui::SessionLaunchContext& context = launch.context;
  // Taken before the run: this shared pointer keeps the slot alive even if the interface drops or
  // moves away its shutdown context.
  const std::shared_ptr<session::DeliverySlot> slot = context.shutdown ? context.shutdown->delivery : nullptr;
  InterfaceOutcome outcome = interface_outcome(tui::run_with_session(launch.context, shared, std::move(options)));
  if (slot) {
    // A finalisation that never got to its end (it ran out of time, or never ran) did not end
    // the session either.
    outcome.delivery = slot->get().value_or(session::SessionDelivery{.ended = false});
  }
  return outcome;
}

}  // namespace vantrel::commands::code
