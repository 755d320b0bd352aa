/*
 * Builds the interface's set-up from the launch context, takes the terminal, runs an event loop on
 * it and gives the terminal back when the loop returns or throws. run_tui fills one
 * InterfaceSetup, starts the summarizer once the terminal is entered, and passes both terminal and
 * set-up to the loop. By default that is interface_event_loop, which turns the set-up into an App
 * and hands it to event_loop. The loop's exit code comes back through run_tui unchanged.
 */
#include "tui/interface/run_tui.hpp"

#include <exception>
#include <stdexcept>

#include "config/service_settings.hpp"
#include "errors/app_error.hpp"
#include "errors/exception_text.hpp"
#include "output/debug_log.hpp"
#include "services/crash/reporter.hpp"
#include "services/sign_in/browser_opener.hpp"
#include "tui/interface/process_metrics.hpp"
#include "tui/interface/session_finalizer.hpp"
#include "tui/interface/share_task.hpp"
#include "tui/interface/termination.hpp"
#include "tui/toolkit/terminal_modes.hpp"

namespace vantrel::tui {

namespace {

// Uses the error_code overload, so a working directory that was deleted or can't be read gives
// nullopt instead of an exception. The window title then shows the program alone.
std::optional<std::filesystem::path> current_directory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return path;
}

}  // namespace

// Good for one run per set-up: the finalizer is moved out of `setup` below, so a second call with
// the same set-up would pass on a moved-from one. The App and the input reader live on this frame
// and end with the loop.
std::uint32_t interface_event_loop(toolkit::Terminal& terminal, InterfaceSetup& setup) {
  App app(AppOptions{.open_url = [](std::string_view address) { return services::open_in_browser(address); },
                     .send_feedback =
                         [](std::string_view text) {
                           // False tells the App that nothing was sent because crash reporting is
                           // off. True means the text was handed to the reporter, not that it
                           // arrived.
                           if (!services::crash::enabled()) return false;
                           services::crash::send_feedback(text);
                           return true;
                         }});
  app.agent_launch = setup.agent;
  app.service_session_id = setup.service_session_id;
  app.dashboard_url = setup.dashboard_url;
  app.share_context = setup.share_context;
  app.terminal_warning = setup.terminal_warning;
  app.plan_info = setup.plan_info;
  app.lsp_status = setup.lsp_status;
  app.synced_resources = setup.synced_resources;
  app.chain = setup.chain;
  app.telemetry = setup.telemetry;
  // Port 0 stands for no port, so the App's own initial value stays in place.
  if (setup.otel_port != 0) app.otel_port = setup.otel_port;
  // The App gets the summarizer for sending commands and its state for reading the summary. Both
  // come from the same summarizer, so what is asked for shows up in what is read.
  if (setup.summarizer) {
    app.summarizer = setup.summarizer;
    app.summary = setup.summarizer->state();
  }
  // A null cell must not replace the one the App starts with; the same holds for the blueprint on
  // the next line.
  if (setup.active_plan) app.plan = setup.active_plan;
  if (setup.active_blueprint) app.blueprint = setup.active_blueprint;
  app.counters = setup.session_counters;
  app.challenges = setup.challenges;
  toolkit::InputReader input(setup.io.input_fd, setup.io.output_fd);
  return event_loop(
      terminal, input, app,
      EventLoopInputs{.agent_version = setup.agent_version,
                      .finalizer = std::move(setup.finalizer),
                      .event_buffer = setup.event_buffer},
      EventLoopOptions{.collector = [](std::optional<std::string> version, std::uint32_t pid,
                                       std::shared_ptr<std::atomic<bool>> stop, session::EventBufferHandle buffer) {
        process_metrics::collector_thread(std::move(version), pid, std::move(stop), std::move(buffer));
      }});
}

std::uint32_t run_tui(SessionLaunchContext& context, session::TelemetryHandle telemetry,
                      const std::string& telemetry_endpoint, const TuiOptions& options) {
  output::debug_logger::log_tui("starting", "telemetry_endpoint=" + telemetry_endpoint);
  // Checked before the terminal is touched, so this failure leaves the screen and input modes as
  // they were.
  if (options.runtime == nullptr) throw AppError::terminal("the interface needs a runtime");

  InterfaceSetup setup;
  setup.io = options.io;
  setup.agent.env = context.agent_env;
  // Runs after the launch environment is copied, so a telemetry variable replaces one of the same
  // name from the launch.
  for (auto& [name, value] : session::telemetry_env(telemetry)) setup.agent.env[name] = value;
  setup.agent.debug = context.agent_debug;
  setup.agent.settings_file = context.settings_file;
  setup.agent.mcp_config_file = context.mcp_config_file;
  setup.agent.skip_permissions = context.skip_permissions;
  setup.agent.chrome = context.chrome;
  setup.agent.append_system_prompt = context.append_system_prompt;
  setup.agent_version = context.agent_version;
  if (context.service_session) setup.service_session_id = context.service_session->service_session_id;
  setup.dashboard_url = context.dashboard_url;
  setup.terminal_warning = context.terminal_warning;
  setup.plan_info = context.plan_info;
  setup.lsp_status = context.lsp_status;
  setup.synced_resources = context.synced_resources;
  setup.chain = context.chain;
  setup.telemetry = telemetry.state;
  setup.otel_port = telemetry.port;
  setup.event_buffer = context.event_buffer;
  setup.active_plan = context.active_plan;
  setup.active_blueprint = context.active_blueprint;
  setup.session_counters = context.session_counters;
  setup.challenges = context.challenges;
  // Sharing needs a service session, its organisation id and a client; if one is missing,
  // share_context stays empty. The summarizer's API context below depends on the same three.
  if (const auto& record = context.service_session; record && record->org_id && context.client) {
    setup.share_context = share_context(*options.runtime, ShareTarget{.client = context.client,
                                                                      .org_id = *record->org_id,
                                                                      .service_session_id = record->service_session_id,
                                                                      .web_base_url = config::web_base_url()});
  }
  // A finalizer in the options wins over the launch's shutdown context. With neither, the set-up
  // carries none and the claim below isn't wrapped around anything.
  if (options.finalizer) {
    setup.finalizer = options.finalizer;
  } else if (context.shutdown) {
    setup.finalizer = session_finalizer(*context.shutdown);
  }
  // A failure before the loop finalises is finalised by run_async; never both.
  if (setup.finalizer && context.finalisation_claim) {
    setup.finalizer = claimed(std::move(*setup.finalizer), context.finalisation_claim);
  }

  const std::string title = window_title(options.first_argument ? options.first_argument() : process_first_argument(),
                                         options.working_directory ? options.working_directory() : current_directory());
  // Declared before the terminal is entered and destroyed after the terminal object, so the
  // signals are held back during entry, the loop and the restore. It needs a name: a temporary
  // would end at this statement.
  const TerminationWatch termination;
  std::unique_ptr<toolkit::Terminal> terminal = enter_interface(options.io, context.no_title, title);

  session::SessionSummarizer summarizer = session::SessionSummarizer::spawn(*options.runtime);
  const auto& record = context.service_session;
  // These commands are sent before the loop starts, so the summarizer's context and event buffer
  // are already queued ahead of any command the interface sends.
  if (record && record->org_id && context.client) {
    session::SummarizerCommand::SetApiContext api{*record->org_id, record->service_session_id, context.client};
    summarizer.send(session::SummarizerCommand{std::move(api)});
  }
  if (context.event_buffer) {
    session::SummarizerCommand::SetEventBuffer buffer{*context.event_buffer};
    summarizer.send(session::SummarizerCommand{std::move(buffer)});
  }
  // The set-up gets a copy, while the local handle stays alive until run_tui returns.
  setup.summarizer = summarizer;

  // The conditional yields a temporary EventLoop in both cases, and binding it to this const
  // reference keeps it alive to the end of the function.
  const EventLoop& loop = options.event_loop ? options.event_loop : EventLoop(interface_event_loop);
  std::uint32_t code = 0;
  try {
    code = loop(*terminal, setup);
  } catch (const AppError&) {
    restore_terminal(options.io, context.no_title);
    throw;
  } catch (...) {
    // Held in a variable because the reporting below has handlers of its own, and this same
    // exception must be thrown on after them.
    const std::exception_ptr failure = std::current_exception();
    const std::string message = exception_text(failure, "Unknown panic");
    // Must come before the panic line is written: text printed on the alternate screen would
    // vanish on leaving it.
    restore_terminal(options.io, context.no_title);
    // Reporting and printing are guarded separately, so a failing reporter neither suppresses the
    // panic line nor replaces the original exception.
    try {
      if (options.report_crash) {
        options.report_crash("TUI panic: " + message);
      } else {
        services::crash::capture_message("TUI panic: " + message, services::crash::Level::Fatal);
      }
    } catch (...) {
    }
    try {
      toolkit::write_all(options.io.error_fd, "\n[PANIC] " + message + "\n");
    } catch (...) {
    }
    std::rethrow_exception(failure);
  }
  restore_terminal(options.io, context.no_title);
  output::debug_logger::log_tui("stopped", "exit_code=" + std::to_string(code));
  return code;
}

}  // namespace vantrel::tui
