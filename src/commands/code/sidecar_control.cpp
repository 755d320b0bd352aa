/*
 * Carries out the sidecar stop and status commands. Both discover the recorded sidecars, query
 * each chosen one over its control channel and print the result as text or JSON. Stop can fall
 * back to a signal when a sidecar gives no usable answer. Discovery errors, and control failures
 * during a stop, leave as exceptions; a refused choice of targets becomes exit status 1.
 */
#include "commands/code/sidecar_control.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "json/json.hpp"
#include "output/terminal_text.hpp"
#include "runtime/process_liveness.hpp"
#include "services/instances/sidecar_discovery.hpp"
#include "services/instances/sidecar_state.hpp"

namespace vantrel::commands::code {
namespace {

using services::SidecarEntry;
using types::api::ControlRequest;
using types::api::DaemonStatus;

void report(output::Terminal& terminal, std::string_view text, bool json, bool running) {
  terminal.out(services::sidecar_state_line(text, json, running));
}

// Turns a failed discovery into an exception, so an error is not mistaken for "not running".
std::vector<SidecarEntry> discovered() {
  Result<std::vector<SidecarEntry>> found = services::discover_sidecars();
  if (!found) throw found.error();
  return std::move(found.value());
}

std::string status_block(const DaemonStatus& status) {
  // These strings come from another process, and control characters in them could otherwise move
  // the cursor or recolour the terminal.
  const auto clean = [](const std::string& text) { return output::without_control_characters(text); };
  std::string block = "  sidecar running\n";
  block += fmt::format("    pid:          {}\n", status.pid);
  block += fmt::format("    leader:       {}\n", status.is_leader ? "yes" : "no");
  block += fmt::format("    org:          {}\n", clean(status.org_id));
  if (status.project_id) block += fmt::format("    project:      {}\n", clean(*status.project_id));
  if (status.service_session_id) block += fmt::format("    session:      {}\n", clean(*status.service_session_id));
  block += fmt::format("    capture_mode: {}\n", clean(status.capture_mode));
  block += fmt::format("    sensitive:    {}\n", status.sensitive ? "true" : "false");
  block += fmt::format("    uptime:       {}s\n", status.uptime_secs);
  if (status.claude_pid) block += fmt::format("    claude_pid:   {}\n", *status.claude_pid);
  return block;
}

void show_status(const CodeFlags& flags, output::Terminal& terminal) {
  const std::vector<SidecarEntry> entries = discovered();
  std::vector<DaemonStatus> statuses;
  for (const SidecarEntry& entry : entries) {
    // A sidecar that fails to answer, or answers with something other than a status, is passed
    // over, so one stale entry does not hide the others.
    services::ControlOutcome outcome = services::control_query(entry, ControlRequest::Status);
    if (const auto* answer = outcome.answer()) {
      if (const DaemonStatus* status = answer->status()) statuses.push_back(*status);
    }
  }
  if (statuses.empty()) return report(terminal, "not running", flags.sidecar_json, false);
  for (const DaemonStatus& status : statuses) {
    if (flags.sidecar_json) {
      std::string line;
      // A status that cannot be written still yields one JSON object, so the output keeps one line
      // per sidecar.
      try {
        line = json::write_compact(status);
      } catch (const std::exception&) {
        line = "{}";
      }
      terminal.out(line + "\n");
    } else {
      terminal.out(status_block(status));
    }
  }
}

// The exit status: 1 when the choice of targets was refused.
int stop(const CodeFlags& flags, output::Terminal& terminal) {
  const std::vector<SidecarEntry> entries = discovered();
  if (entries.empty()) {
    report(terminal, "not running", flags.sidecar_json, false);
    return 0;
  }
  Result<std::vector<SidecarEntry>> targets =
      services::select_stop_targets(entries, {.claude_pid = flags.sidecar_claude_pid, .all = flags.sidecar_all});
  // A refused selection gives exit status 1, unlike an empty one, which means nothing to stop and
  // gives 0.
  if (!targets) {
    report(terminal, targets.error().message(), flags.sidecar_json, false);
    return 1;
  }
  if (targets.value().empty()) {
    report(terminal, "not running", flags.sidecar_json, false);
    return 0;
  }

  std::size_t stopped = 0;
  for (const SidecarEntry& target : targets.value()) {
    services::ControlOutcome outcome = services::control_query(target, ControlRequest::Stop);
    // Ends the whole command at once; sidecars already told to stop in earlier rounds stay
    // stopped.
    if (const AppError* failure = outcome.failure()) throw *failure;
    // Three outcomes are tried in order: a stopping answer counts, an error answer is printed and
    // not counted, and anything else falls back to signalling the recorded process.
    const auto* answer = outcome.answer();
    if (answer && answer->is_stopping()) {
      ++stopped;
    } else if (answer && answer->error()) {
      report(terminal, "error: " + answer->error()->message, flags.sidecar_json, false);
    } else if (terminate_recorded_sidecar(target.pid_file)) {
      ++stopped;
    }
  }
  if (stopped > 0) {
    report(terminal, "stopping", flags.sidecar_json, true);
  } else {
    report(terminal, "not running", flags.sidecar_json, false);
  }
  return 0;
}

}  // namespace

bool terminate_recorded_sidecar(const types::api::PidFile& pid_file) {
  // A pid can be reused after its process exits, so without a recorded start time the process
  // cannot be told apart and no signal is sent.
  if (pid_file.start_ticks == 0) return false;
  const runtime::RecordedProcess process{
      .pid = pid_file.pid, .start_ticks = pid_file.start_ticks, .exe_canonical = pid_file.exe_canonical};
  if (!runtime::recorded_process_is_running(process)) return false;
  // True means the signal was delivered, not that the process has already exited.
  return ::kill(static_cast<pid_t>(pid_file.pid), SIGTERM) == 0;
}

// Stop wins if both flags are set. Status gives 0 even when no sidecar is running.
int run_sidecar_control(const CodeFlags& flags, output::Terminal& terminal) {
  if (flags.sidecar_stop) return stop(flags, terminal);
  show_status(flags, terminal);
  return 0;
}

}  // namespace vantrel::commands::code
