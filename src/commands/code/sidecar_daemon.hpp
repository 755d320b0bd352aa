#pragma once
// The sidecar: the process that started the agent natively in the user's terminal observes it.
// It announces itself (pid file with the agent's pid, registry entry, control socket of mode
// 0600), binds the agent's live transcript to the transcript streamer once the agent's session
// record names it, answers status and stop on its control socket, and notices the agent's exit
// and SIGTERM. Then it ends the agent (SIGTERM, about 2 s, SIGKILL), finalises the service
// session, stops the gateway and removes its files.
//
//   SidecarRunContext context{.paths = paths, .org_id = org, ...};
//   int code = sidecar::run_daemon(rt, std::move(context), agent_pid);  // 0, or 1 when it cannot start
//
// run_daemon blocks its thread (poll, the control exchange, the agent's end) and runs the
// finalisation on `runtime` with block_on: call it from a plain thread, never an I/O thread.
// A control client gets at most ControlLimits::daemon() (3 s, 64 KiB) to send its one line, so a
// silent or endless client cannot hold up the exit check or the finalisation.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "output/terminal.hpp"
#include "runtime/runtime.hpp"
#include "runtime/unique_fd.hpp"
#include "services/instances/instance_paths.hpp"
#include "services/instances/instance_registry.hpp"
#include "session/agent_files.hpp"
#include "session/shutdown_ops.hpp"

namespace vantrel::commands::code::sidecar {

// The sidecar's log: "{epoch seconds} [{TAG}] {message}\n" lines, one writer at a time. A
// failed write drops the line.
class SidecarLog {
 public:
  explicit SidecarLog(runtime::UniqueFd fd) : fd_(std::move(fd)) {}
  void write(std::string_view tag, std::string_view message) noexcept;

 private:
  std::mutex mutex_;
  runtime::UniqueFd fd_;
};

// One log line for `epoch_seconds`.
std::string log_line(std::uint64_t epoch_seconds, std::string_view tag, std::string_view message);

struct DaemonTiming {
  std::chrono::milliseconds exit_check{200};
  std::chrono::milliseconds discovery{1000};
  // Ending the agent: this many looks this far apart after SIGTERM, then SIGKILL.
  int term_checks = 40;
  std::chrono::milliseconds term_interval{50};
};

// Everything the daemon owns while it runs.
struct SidecarRunContext {
  services::InstancePaths paths;
  std::optional<services::InstanceRegistry> registry;  // none: not registered, never leader
  std::string registry_failure;                        // why it is none (logged)
  std::string org_id;
  std::optional<std::string> project_id;
  std::optional<std::string> service_session_id;
  std::string capture_mode = "structured";
  bool sensitive = false;
  // The finalisation; its transcript slot is made here when missing and filled by discovery.
  session::shutdown_ops::ShutdownContext finalization;
  std::shared_ptr<SidecarLog> log;  // none: lines are dropped
  // Where discovery hands the agent's main transcript (the streamer); empty: no discovery.
  session::MainTranscriptSink transcript_sink;
  session::HomeLookup home = session::process_home();
  // Called once the agent has ended, before the finalisation (the hook endpoint stops).
  std::function<void()> agent_ended;
  std::function<void()> stop_gateway;
  // Releases the launch resources: the settings and tool-server files (they hold the hook
  // secret) and the auto-detected context file.
  std::function<void()> release;
  // Where the end says what the finalisation could not deliver (the events dropped while the
  // session ran, what was lost and how to recover it); none: only the log says it.
  output::Terminal* terminal = nullptr;
  uid_t own_uid = ::geteuid();  // the only peer the control socket serves
  DaemonTiming timing;
};

// Ends the agent: SIGTERM, then up to timing.term_checks looks timing.term_interval apart, then
// SIGKILL (through `pidfd` when it is open, else by pid); reaps it. Blocks.
void terminate_agent(pid_t agent, int pidfd, const DaemonTiming& timing);

// Runs the daemon over the started agent (this process's child) until its shutdown; returns the
// process's exit code: after a shutdown the agent's own status when it ended by itself (1 when a
// signal ended it), else 0 (a stop request, SIGTERM), but 1 instead of 0 when the session's data
// could not all be delivered or the session could not be ended; 1 when the pid file or the control socket
// cannot be set up (the agent is ended, the secret files released and the session ended as an
// error).
int run_daemon(runtime::Runtime& runtime, SidecarRunContext context, pid_t agent);

// run_daemon, then the process ends with its code.
[[noreturn]] void run(runtime::Runtime& runtime, SidecarRunContext context, pid_t agent);

}  // namespace vantrel::commands::code::sidecar
