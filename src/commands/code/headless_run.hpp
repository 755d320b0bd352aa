#pragma once
// The headless run of `vantrel code --prompt TEXT`: the agent once as `claude -p TEXT`, its output
// straight to this process's, polled every 100 ms until it exits or its time limit is over.
//
//   const int status = run_headless({.options = options, …});   // throws AppError
//
// After the agent has ended nothing of the session is lost: the hook endpoint stops, the
// transcript streamer and the event buffer upload what is left, the gateway stops, and only then
// is the service session ended. A time-out (or a SIGINT, SIGTERM or SIGHUP of this process) ends
// the agent and every process it started: SIGTERM, 2 s, then SIGKILL to the survivors.
//
// Exit statuses: 0; the agent's own status when not 0; 1 when a signal ended the agent; 4 after
// the time limit; 128 + N after signal N reached this process. A failure to start the agent is an
// AppError (status 1).
//
// The end of the session (last uploads and the end request, each tried again after failures
// that may pass) takes at most headless_end_limit; once it has taken a second, "Ending
// session…" is shown. When something could not be delivered, standard error says what was lost
// and how to recover it, "Completed successfully" is not shown, and the status is 1 when the
// agent's own was 0.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/code/code_flags.hpp"
#include "commands/code/launch_preparation.hpp"
#include "commands/code/llm_gateway_step.hpp"
#include "commands/code/project_registration.hpp"
#include "commands/code/service_session.hpp"
#include "output/terminal.hpp"

namespace vantrel::commands::code {

inline constexpr int headless_timeout_status = 4;
inline constexpr std::chrono::milliseconds headless_poll_interval{100};
inline constexpr std::chrono::seconds headless_kill_grace{2};
inline constexpr std::chrono::seconds headless_end_limit{15};
inline constexpr std::chrono::seconds headless_end_notice_after{1};

// The refusal of a bare --resume with --prompt, which the agent cannot run.
inline constexpr std::string_view headless_bare_resume =
    "--resume needs a session id in headless mode (--prompt): use --resume ID, or --continue for the most recent "
    "session";

// The agent's arguments in their order: -p PROMPT; --output-format FORMAT unless "text" (with
// --verbose for "stream-json", which the agent requires with -p); --settings PATH;
// --mcp-config=PATH and --allowedTools naming this program's tool-server tools; --continue;
// --resume [ID]; --fork-session; --append-system-prompt TEXT.
std::vector<std::string> headless_arguments(const CodeSessionOptions& options, const std::string& settings_path,
                                            const std::optional<std::string>& mcp_config_path,
                                            const std::optional<std::string>& artifact_context);

// The prompt as the debug line shows it: its first 50 bytes (not splitting a character), with
// its credentials redacted.
std::string prompt_preview(std::string_view prompt);

// `root` and every process below it, found through /proc, each with its start time.
struct ProcessIdentity {
  pid_t pid;
  unsigned long long start_time;
  auto operator<=>(const ProcessIdentity&) const = default;
};
std::set<ProcessIdentity> process_tree(pid_t root);

// Ends `agent` (an unreaped child of this process) and every process it started: SIGTERM to all,
// up to `grace` for them to go, then SIGKILL to the survivors; reaps the agent. Returns its wait
// status (0 when it could not be reaped).
int end_process_tree(pid_t agent, std::chrono::milliseconds grace);

struct HeadlessRun {
  const CodeSessionOptions& options;
  const ProjectRegistration& registration;
  const StartedSession& session;
  LaunchPreparation& preparation;
  LlmGatewayHolder& gateway;
  output::Terminal& terminal;
  int agent_stdout = -1;  // the agent's standard output; -1: this process's
  // Ends the service session with a close reason and the exit code, trying again until the
  // deadline; whether it was ended (never throws).
  std::function<bool(std::string_view close_reason, int exit_code, std::chrono::steady_clock::time_point deadline)>
      end_session;
  // Runs once the agent has ended, before the session's work is finished (the auto-detected
  // blueprint context is removed here).
  std::function<void()> after_agent;
};

// The run; returns the exit status for the process. Throws AppError Other for a failure to start
// or to wait for the agent, after the same clean-up.
int run_headless(const HeadlessRun& run);

}  // namespace vantrel::commands::code
