/*
 * Starts the agent and settles how much of the service stands behind it. run_code builds the
 * terminal and the seams; run then answers sidecar control requests, checks the terminal, offers
 * an update and tries the session run. An error from that run decides what follows: another
 * attempt, no-auth or offline mode, or a rethrow to the caller. Both fallbacks meet in
 * run_without_session, which refuses headless runs and otherwise starts the interface without a
 * session.
 */
#include "commands/code/code_run.hpp"

#include <fmt/format.h>

#include "commands/code/code.hpp"
#include "commands/code/code_auth.hpp"
#include "commands/code/interface_launch.hpp"
#include "commands/code/launch_helpers.hpp"
#include "commands/code/launch_modes.hpp"
#include "commands/code/launch_terminal.hpp"
#include "commands/code/sidecar_control.hpp"
#include "commands/init/init.hpp"
#include "config/service_settings.hpp"
#include "output/debug_log.hpp"
#include "output/terminal_text.hpp"
#include "runtime/lazy_runtime.hpp"
#include "services/crash/process_end.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "services/sign_in/onboarding.hpp"
#include "tui/interface/launchers.hpp"

namespace vantrel::commands::code {
namespace {

namespace style = services::sign_in_style;
using Kind = AppError::Kind;

// Attempts count from 0, so the session run starts at most three times: once, then twice more
// after a setup or a new sign-in.
constexpr int kLastAttempt = 2;

// The built-in function is kept in a static because a reference is returned: a temporary
// std::function would be gone before the caller invoked it.
const SessionRun& session_run_of(LaunchSeams& seams) {
  static const SessionRun built_in = run_session;
  return seams.run_session ? seams.run_session : built_in;
}

// After an expired session: whether the user signed in again.
bool signed_in_again(const CodeFlags& flags, LaunchSeams& seams) {
  ServiceConnection connection = seams.connect();
  return code_auth::handle_expired_session(*connection.auth, seams.terminal, /*may_ask=*/!flags.yes).has_value();
}

}  // namespace

// The switch in run sends these same three kinds to run_offline; a kind added here alone would
// still be rethrown there.
bool is_unreachable(const AppError& error) {
  return error.is(Kind::ConnectionFailed) || error.is(Kind::ServerUnavailable) || error.is(Kind::Network);
}

int run_standalone_interface(const StandaloneLaunch& launch, runtime::LazyRuntime& runtime) {
  tui::SessionLaunchContext context;
  context.no_title = launch.no_title;
  context.agent_debug = launch.debug;
  context.skip_permissions = launch.dangerously_skip_permissions;
  context.chrome = launch.chrome;
  context.terminal_warning = launch.terminal_warning;
  runtime::Runtime* shared = nullptr;
  // Only a failure to build the runtime is turned into a Terminal error; what tui::run_standalone
  // throws passes unchanged. That call gets a plain pointer, so `runtime` must outlive it.
  try {
    shared = &runtime.get();
  } catch (const std::exception& error) {
    throw AppError::terminal(error.what());
  }
  return tui::run_standalone(std::move(context), shared);
}

void run(const CodeFlags& flags, LaunchSeams& seams) {
  if (flags.sidecar_stop || flags.sidecar_status) {
    const int status = run_sidecar_control(flags, seams.terminal);
    if (status == 0) return;
    // An injected exit_process may return, so run returns with it. Falling through instead would
    // launch an agent after a failed control request.
    if (seams.exit_process) return seams.exit_process(status);
    services::end_process(status);
  }
  // The full-screen interface needs the terminal: without one nothing is started at all.
  const bool interface = !flags.prompt && !flags.no_tui;
  // Both ends must be terminals: with output piped to a file the launch is refused even if input
  // is a terminal, and before any update question.
  if (interface && !(seams.terminal.stdin_is_terminal() && seams.terminal.stdout_is_terminal()))
    throw AppError::terminal(std::string(kInterfaceNeedsTerminal));
  offer_update(seams.terminal, seams.update,
               {.may_ask = !flags.prompt && !flags.yes && seams.terminal.stdin_is_terminal(), .quiet = flags.quiet});
  if (flags.no_auth) return run_without_auth(flags, seams);

  // Setups and new sign-ins draw on one count. If the session expires on attempt 0 and the user
  // signs in, and a workspace is set up on attempt 1, either error on attempt 2 leads to no-auth
  // mode. The fallbacks run in the catch block, outside the try, so their own errors leave run
  // without a retry.
  for (int attempt = 0; attempt <= kLastAttempt; ++attempt) {
    try {
      session_run_of(seams)(flags, seams);
      return;
    } catch (const AppError& error) {
      switch (error.kind()) {
        case Kind::RestartAfterInit:
          if (attempt < kLastAttempt) continue;
          return run_without_auth(flags, seams);
        case Kind::AuthExpired:
          // The count is tested first, so on the last attempt nobody is asked to sign in for a run
          // that would not follow.
          if (attempt < kLastAttempt && signed_in_again(flags, seams)) {
            seams.terminal.out("\n");
            continue;
          }
          return run_without_auth(flags, seams);
        case Kind::ProjectNotDetected:
        case Kind::Cancelled:
          return run_without_auth(flags, seams);
        case Kind::AmbiguousProject:
          seams.terminal.err(fmt::format(
              "  {} {}\n", seams.terminal.paint("~", style::yellow),
              seams.terminal.paint("Could not determine organization \u2014 running without sync", style::yellow)));
          return run_without_auth(flags, seams);
        case Kind::ConnectionFailed:
        case Kind::ServerUnavailable:
        case Kind::Network:
          return run_offline(flags, error, seams);
        default:
          throw;
      }
    }
  }
}

void run_without_auth(const CodeFlags& flags, LaunchSeams& seams) {
  seams.terminal.out(seams.terminal.paint("Running in no-auth mode (skipping authentication)", style::yellow) + "\n");
  run_without_session(flags, seams);
}

void run_offline(const CodeFlags& flags, const AppError& cause, LaunchSeams& seams) {
  output::Terminal& terminal = seams.terminal;
  const std::string grey_arrow = terminal.paint("\u2192", style::grey);
  terminal.out("\n");
  terminal.out(fmt::format("{} {}\n", terminal.paint("~", style::yellow),
                           terminal.paint("API unavailable \u2014 starting in offline mode", style::yellow)));
  // This configured text is printed, and a control sequence left in it could act on the terminal.
  const std::string api_url = output::without_control_characters(config::api_base_url());
  if (api_url.find("localhost") != std::string::npos) {
    terminal.out(fmt::format("  {} Server not running at {}\n", grey_arrow, terminal.paint(api_url, style::cyan)));
    terminal.out(fmt::format("  {} Start with: {}\n", grey_arrow, terminal.paint("cd api && bin/dev", style::cyan)));
  } else {
    terminal.out(
        fmt::format("  {} Check your connection or status at {}\n", grey_arrow,
                    terminal.paint(output::without_control_characters(config::status_page_url()), style::cyan)));
  }
  // The cause goes to the debug log alone; the notice on screen does not depend on which error led
  // here.
  output::debug_log("OFFLINE", "falling back to offline mode: {}", cause.message());
  terminal.out("\n");
  terminal.out("  " + terminal.paint("Resource sync and telemetry are disabled for this session.", style::grey) + "\n");
  run_without_session(flags, seams);
}

void run_without_session(const CodeFlags& flags, LaunchSeams& seams) {
  // The callers print their notice before this test, so a headless run shows that notice and then
  // fails with the refusal.
  if (flags.prompt) throw AppError::other(std::string(kHeadlessNeedsSession));
  output::Terminal& terminal = seams.terminal;
  StandaloneLaunch launch{.debug = flags.debug,
                          .dangerously_skip_permissions = flags.dangerously_skip_permissions,
                          .chrome = flags.chrome,
                          .no_title = flags.no_title};
  const output::TerminalInfo info = seams.terminal_info();
  if (!info.tui_supported) {
    std::string warning = fmt::format("{} has limited TUI support. {}", output::without_control_characters(info.name),
                                      "For the best experience, try Ghostty, iTerm2, or Warp");
    terminal.out(
        fmt::format("  {} {}\n", terminal.paint("\u26a0", style::yellow), terminal.paint(warning, style::yellow)));
    launch.terminal_warning = std::move(warning);
  }
  terminal.out("\n");
  terminal.out(terminal.paint("Starting Claude...", style::green) + "\n");
  // The agent's code is only printed: a nonzero one raises no error, and the function returns
  // normally.
  const int code = seams.run_standalone(launch);
  terminal.out("\n");
  terminal.out(fmt::format("Claude session ended (code: {})\n", code));
}

void run_code(const Code& code, CommandContext& context) {
  const CodeFlags flags = into_code_flags(code, context.debug);
  // A headless run's standard output is the agent's answer alone: what this process prints goes
  // to standard error, or nowhere with -q (which then asks nothing it could not show).
  std::optional<StdoutDiversion> diverted;
  // Declared before the terminal and the seams, so it is destroyed after them and the diversion
  // lasts for the whole of run.
  if (flags.prompt) diverted.emplace(/*discard=*/flags.quiet);
  LaunchTerminal terminal(context.terminal,
                          {.assume_defaults = flags.yes, .no_questions = flags.prompt && flags.quiet});
  // The seams refer to the local terminal and to `context`, so they must not be kept past this
  // call. run_session stays empty, which makes session_run_of choose the built-in one.
  LaunchSeams seams{.terminal = terminal,
                    .connect = context.connect,
                    .update = release_update_offer(context.terminal),
                    .init_workspace = [&context] { init::run(/*workspace=*/true, /*yes=*/false, context); },
                    .runtime = &context.runtime};
  seams.run_standalone = [&context](const StandaloneLaunch& launch) {
    return run_standalone_interface(launch, context.runtime);
  };
  seams.run_interface = [&context](InterfaceLaunch& launch) { return run_session_interface(launch, context.runtime); };
  seams.run_sidecar = [](SidecarLaunch& launch) { services::end_process(run_sidecar_launch(launch)); };
  seams.agent_stdout = diverted ? diverted->agent_stdout() : -1;
  run(flags, seams);
}

}  // namespace vantrel::commands::code
