#pragma once

// The handler of `code` and `sidecar`: control requests, the update offer, and the session runs
// with their fallbacks. It always ends in running the agent (with a service session when it
// can, in no-auth or offline mode when it cannot), unless the failure is one the user must
// put right.
//
//   LaunchSeams seams{.terminal = context.terminal, .connect = context.connect};
//   code::run(into_code_flags(record, context.debug), seams);
//
// What the launch uses of the world beyond this folder comes through LaunchSeams, so that a
// test scripts the session run, the agent, the update check and the terminal.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "commands/code/code_flags.hpp"
#include "commands/code/update_offer.hpp"
#include "commands/code_lsp/lsp_json.hpp"
#include "commands/code_lsp/session_lsp.hpp"
#include "commands/command_context.hpp"
#include "errors/app_error.hpp"
#include "output/terminal.hpp"
#include "output/terminal_program.hpp"

namespace vantrel::runtime {
class LazyRuntime;
}

namespace vantrel::commands::code {

// How the agent is started without a service session.
struct StandaloneLaunch {
  bool debug = false;
  bool dangerously_skip_permissions = false;
  bool chrome = false;
  bool no_title = false;
  std::optional<std::string> terminal_warning;  // handed to the interface to show

  friend bool operator==(const StandaloneLaunch&, const StandaloneLaunch&) = default;
};

struct LaunchSeams;
struct InterfaceLaunch;
struct InterfaceOutcome;
struct SidecarLaunch;

// One session run (pre-launch checks, registration, the launch); throws AppError.
using SessionRun = std::function<void(const CodeSessionOptions&, LaunchSeams&)>;

struct LaunchSeams {
  output::Terminal& terminal;
  std::function<ServiceConnection()> connect = connect_to_service;
  SessionRun run_session;  // empty: code::run_session
  // The agent under the terminal interface without a session; its exit code. Throws AppError.
  // Required when the launch may run without a session.
  std::function<int(const StandaloneLaunch&)> run_standalone;
  UpdateOffer update = no_update_offer();
  std::function<output::TerminalInfo()> terminal_info = [] { return output::detect_terminal(); };
  // Sets up a workspace for the directory (`init --workspace`); throws AppError. Required when
  // the user may be asked to set one up.
  std::function<void()> init_workspace;
  // Where the session's services run; null: a runtime of the session run's own.
  runtime::LazyRuntime* runtime = nullptr;
  // The agent under the full-screen interface with a session; throws AppError. Required for that
  // mode.
  std::function<InterfaceOutcome(InterfaceLaunch&)> run_interface;
  // The sidecar over a natively started agent; ends the process itself, returns only on an early
  // failure (throws AppError). Required for native mode (--no-tui).
  std::function<void(SidecarLaunch&)> run_sidecar;
  // The headless agent's standard output; -1: this process's.
  int agent_stdout = -1;
  // Ends the process with a status once the run's work is done; empty: services::end_process.
  std::function<void(int status)> exit_process;
  // The interface session's language server: its health check, and the leader monitor's period.
  code_lsp::SessionLspSeams session_lsp;
  std::chrono::milliseconds leader_monitor_period = code_lsp::kLeaderMonitorPeriod;
};

// The headless refusal: exactly this text (175 characters) as an `Other` error.
inline constexpr std::string_view kHeadlessNeedsSession =
    "Headless mode (-p/--prompt) requires authentication and API access.\n\n"
    "Run: vantrel auth login\n"
    "Then retry from a project with a configured git remote (or use plain `claude -p`).";

// The refusal of the full-screen interface when standard input or output is not a terminal
// ("Terminal error: {}").
inline constexpr std::string_view kInterfaceNeedsTerminal =
    "the full-screen interface needs a terminal on standard input and output \u2014 use --prompt \"...\" for a "
    "headless run, or --no-tui to run claude directly";

// The service could not be reached or could not answer: ConnectionFailed, ServerUnavailable or
// Network. The launch goes on without it (offline mode, the resolution cache).
bool is_unreachable(const AppError& error);

// The handler; throws AppError when the run fails (never Cancelled).
void run(const CodeFlags& flags, LaunchSeams& seams);

// "Running in no-auth mode (skipping authentication)", then run_without_session.
void run_without_auth(const CodeFlags& flags, LaunchSeams& seams);

// The offline notice for `cause`, then run_without_session.
void run_offline(const CodeFlags& flags, const AppError& cause, LaunchSeams& seams);

// Headless: the refusal. Otherwise the agent under the terminal interface, without a session.
void run_without_session(const CodeFlags& flags, LaunchSeams& seams);

// The session run of the launch (code/run_session.cpp): pre-launch checks, registration, resource
// sync, the blueprint auto-detect, the "launching" row, the service session, the gateway, the
// preparation, then the mode: native (--no-tui), headless (--prompt) or the interface. A headless
// agent that exits with a status other than 0 ends the process with that status (exit_process)
// once everything is cleaned up.
void run_session(const CodeSessionOptions& options, LaunchSeams& seams);

// The agent under the full-screen interface without a service session, on `runtime` (built here
// when it is not yet); its exit code. Throws AppError (Terminal when the interface cannot run).
int run_standalone_interface(const StandaloneLaunch& launch, runtime::LazyRuntime& runtime);

}  // namespace vantrel::commands::code
