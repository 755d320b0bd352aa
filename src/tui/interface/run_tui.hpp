#pragma once
// The interface's thread: takes the terminal over, starts the session summarizer, runs the event
// loop and gives the terminal back on every path.
//
//   std::uint32_t code = tui::run_tui(context, std::move(telemetry), endpoint, {.runtime = &rt});
//
// SIGTERM and SIGHUP are held back while the terminal is taken (termination.hpp), so the loop can
// end and the terminal be restored. An AppError of the loop is thrown on after the restore. Any other exception is a
// crash of the interface: the terminal is restored first, then "TUI panic: {what}" goes to the crash reporter at level
// fatal, "\n[PANIC] {what}\n" to standard error, and the exception is thrown on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "session/session_summarizer.hpp"
#include "session/telemetry_handle.hpp"
#include "tui/interface/event_loop.hpp"
#include "tui/interface/launch_context.hpp"
#include "tui/interface/terminal_lifecycle.hpp"
#include "tui/pty/pty_session.hpp"
#include "tui/toolkit/terminal.hpp"

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::tui {

// What the event loop gets: the terminal, its input, and what the application state is built
// from.
struct InterfaceSetup {
  TerminalIo io;
  // The agent's command line and environment (the launch's, with the telemetry variables); the
  // loop sets the size.
  pty::AgentLaunch agent;
  std::optional<std::string> agent_version;
  std::optional<std::string> service_session_id;  // the service session's, shown and copied
  std::optional<std::string> dashboard_url;
  std::optional<std::string> terminal_warning;
  std::optional<types::api::PlanInfo> plan_info;
  LspStatus lsp_status;
  std::uint64_t synced_resources = 0;
  ChainPosition chain;
  std::shared_ptr<session::SharedTelemetry> telemetry;
  std::uint16_t otel_port = 0;
  std::optional<session::SessionSummarizer> summarizer;
  std::optional<session::EventBufferHandle> event_buffer;
  std::shared_ptr<ActivePlanCell> active_plan;
  std::shared_ptr<ActiveBlueprintCell> active_blueprint;
  std::shared_ptr<SessionCountersCell> session_counters;
  std::shared_ptr<ChallengeCell> challenges;
  // The session's finalisation; none: the interface ends with the agent.
  std::optional<Finalizer> finalizer;
  // The share dialog's request; none without a service session.
  std::optional<ShareContext> share_context;
};

// Runs until the session is over; gives the agent's exit code. Throws AppError for a failure.
using EventLoop = std::function<std::uint32_t(toolkit::Terminal& terminal, InterfaceSetup& setup)>;

struct TuiOptions {
  runtime::Runtime* runtime = nullptr;  // where the summarizer runs (required)
  TerminalIo io;
  EventLoop event_loop;  // empty: interface_event_loop
  // The session's finalisation (run in the Exit mode); empty: shutdown_ops::finalize_session over
  // the launch's finalisation context when it has one, else none.
  Finalizer finalizer;
  // Where the title comes from; empty: the process's first argument and working directory.
  std::function<std::optional<std::string>()> first_argument;
  std::function<std::optional<std::filesystem::path>()> working_directory;
  // Where a crash of the loop is reported; empty: the crash reporter at level fatal.
  std::function<void(const std::string& message)> report_crash;
};

// The App built from the set-up, driven by tui::event_loop over the terminal's input.
std::uint32_t interface_event_loop(toolkit::Terminal& terminal, InterfaceSetup& setup);

std::uint32_t run_tui(SessionLaunchContext& context, session::TelemetryHandle telemetry,
                      const std::string& telemetry_endpoint, const TuiOptions& options);

}  // namespace vantrel::tui
