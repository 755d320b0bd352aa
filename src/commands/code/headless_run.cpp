/*
 * Starts the agent as a child process, polls it until it exits, a signal arrives or the time limit
 * passes, then closes the session and reports what was not delivered. run_headless drives this:
 * headless_arguments builds the command line, a SignalWatch turns signals into a flag that the
 * polling loop reads, and the finish lambda is the one clean-up shared by the ways out. When the
 * agent has to be stopped early, end_process_tree works from snapshots of /proc and knows a
 * process by its pid and start time together. The agent must be gone before finish runs, and
 * finish runs once on each path.
 */
#include "commands/code/headless_run.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "commands/code/delivery_report.hpp"
#include "commands/code/launch_helpers.hpp"
#include "commands/mcp/mcp_server.hpp"
#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "redact/redact_secrets.hpp"
#include "text/utf8.hpp"
#include "tui/pty/agent_command_line.hpp"

namespace vantrel::commands::code {
namespace {

using Clock = std::chrono::steady_clock;
// Counted in bytes, not characters: a prompt of 50 two-byte letters is previewed as its first 25.
constexpr std::size_t kPreviewBytes = 50;

// ---- Signals that reach this process while the agent runs ---------------------------------------

std::atomic<int> g_received_signal{0};

// Runs as a signal handler, where very few calls are allowed, so it does one atomic store and
// leaves the work to the polling loop. A second signal before the loop looks replaces the first.
void note_signal(int signal) {
  g_received_signal.store(signal);
}

// While it lives, SIGINT, SIGTERM and SIGHUP only note themselves, so that the run can end the
// agent and clean up (the settings file holds the hook secret) before the process ends.
class SignalWatch {
 public:
  SignalWatch() {
    // Cleared before the handlers go in: a signal noted by an earlier run must not end this one,
    // and one that arrives right after the installation must not be wiped.
    g_received_signal.store(0);
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    // The former handling is kept at the same index as in kSignals, which the destructor relies on
    // to put it back.
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
  }
  ~SignalWatch() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  int received() const { return g_received_signal.load(); }

 private:
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> previous_{};
};

// ---- /proc -----------------------------------------------------------------------------------

struct ProcStat {
  pid_t parent = 0;
  char state = '?';
  // A pid can be given out again after its process has gone; the pid and this value together still
  // tell the two processes apart.
  unsigned long long start_time = 0;
};

// Empty when the process has gone, which can happen between listing it and opening its file, or
// when the line does not parse.
std::optional<ProcStat> read_proc_stat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  // The command name may hold spaces and parentheses: the fields start after the last ")".
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // For "42 (a) b) S 7 ..." the cut falls after the second ")", so the state reads as S and the
  // parent as 7.
  std::istringstream fields(line.substr(close + 1));
  ProcStat stat;
  std::string skip;
  fields >> stat.state >> stat.parent;
  // Fields 5 to 21, then the start time (field 22).
  for (int i = 5; i <= 21 && fields; ++i) fields >> skip;
  fields >> stat.start_time;
  if (!fields) return std::nullopt;
  return stat;
}

std::map<pid_t, ProcStat> all_processes() {
  std::map<pid_t, ProcStat> found;
  DIR* dir = ::opendir("/proc");
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Names such as "self" or "meminfo" are not numbers: strtol stops before their end and the
    // entry is passed over.
    if (*end != '\0' || pid <= 0) continue;
    if (auto stat = read_proc_stat(static_cast<pid_t>(pid))) found.emplace(static_cast<pid_t>(pid), *stat);
  }
  ::closedir(dir);
  return found;
}

// Whether the process is still the one noted and has not ended (a zombie has).
bool still_running(const ProcessIdentity& process) {
  // Reads /proc afresh on each call. If pid 500 was noted with start time 9000 and now shows
  // 12000, it is a later process: the noted one counts as ended and the new one gets no signal.
  const std::optional<ProcStat> stat = read_proc_stat(process.pid);
  return stat && stat->start_time == process.start_time && stat->state != 'Z' && stat->state != 'X';
}

void signal_all(const std::set<ProcessIdentity>& processes, int signal) {
  for (const ProcessIdentity& process : processes)
    if (still_running(process)) ::kill(process.pid, signal);
}

// Reaps the children of this process among `processes` that have ended, except `agent`, whose
// status the caller collects.
void reap_ended(const std::set<ProcessIdentity>& processes, pid_t agent) {
  // For a pid that is not a child of this process waitpid fails at once, which is ignored; WNOHANG
  // keeps a child that still runs from holding up the loop.
  for (const ProcessIdentity& process : processes) {
    if (process.pid == agent) continue;
    int status = 0;
    (void)::waitpid(process.pid, &status, WNOHANG);
  }
}

// Shows "Ending session…" on standard error once the end of the session has taken longer than
// headless_end_notice_after, so a slow or silent service does not hold the terminal without a word.
class EndNotice {
 public:
  explicit EndNotice(output::Terminal& terminal)
      : watcher_([this, &terminal] {
          std::unique_lock lock(mutex_);
          // The predicate also covers an end that came before the wait began: done_ is then
          // already true and wait_for returns at once, without the notice.
          if (!done_changed_.wait_for(lock, headless_end_notice_after, [this] { return done_; }))
            terminal.err("Ending session\u2026\n");
        }) {}
  ~EndNotice() {
    {
      // Without the mutex the change could fall between the thread's check of done_ and its sleep;
      // the wake-up would be missed and join would wait out the full second.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    watcher_.join();
  }
  EndNotice(const EndNotice&) = delete;
  EndNotice& operator=(const EndNotice&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  // Has to stay the last member: members are built in the order of their declaration, and the
  // thread uses the other three as soon as it starts.
  std::thread watcher_;
};

std::string allowed_tools() {
  std::string list;
  for (const mcp::ToolEntry& tool : mcp::McpServer::tool_router()) {
    if (!list.empty()) list += ' ';
    list += fmt::format("mcp__vantrel__{}", tool.name);
  }
  return list;
}

}  // namespace

// Logs the choices that shape the command line, then leaves its building to agent_command_line. A
// missing prompt is passed as an empty one, and the tool list goes along only when there is a
// server configuration.
std::vector<std::string> headless_arguments(const CodeSessionOptions& options, const std::string& settings_path,
                                            const std::optional<std::string>& mcp_config_path,
                                            const std::optional<std::string>& artifact_context) {
  output::debug_log("HEADLESS", "--settings {}", settings_path);
  if (mcp_config_path) output::debug_log("HEADLESS", "--mcp-config {}", *mcp_config_path);
  if (options.continue_session) output::debug_log("HEADLESS", "using --continue to resume most recent session");
  // The option has two levels: unset means no --resume, set with nothing inside means --resume
  // without an id, and set with a value names the session.
  if (options.resume && *options.resume) {
    output::debug_log("HEADLESS", "using --resume with session: {}", **options.resume);
  } else if (options.resume) {
    output::debug_log("HEADLESS", "using --resume (session picker mode)");
  }
  if (options.fork_session) output::debug_log("HEADLESS", "using --fork-session");
  return tui::pty::agent_command_line(
      {.mode = tui::pty::AgentMode::Headless,
       .prompt = options.prompt.value_or(""),
       .output_format = options.output_format,
       .settings_file = settings_path,
       .mcp_config_file = mcp_config_path,
       .allowed_tools = mcp_config_path ? std::optional<std::string>(allowed_tools()) : std::nullopt,
       .append_system_prompt = artifact_context,
       .continue_session = options.continue_session,
       .resume = options.resume,
       .fork_session = options.fork_session});
}

std::string prompt_preview(std::string_view prompt) {
  return redact::redact_secrets(text::utf8_prefix(prompt, kPreviewBytes));
}

// Turns the parent links of one snapshot round into a parent-to-children map and walks down from
// the root. A root that is not in the snapshot gives an empty set.
std::set<ProcessIdentity> process_tree(pid_t root) {
  const std::map<pid_t, ProcStat> processes = all_processes();
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, stat] : processes) children.emplace(stat.parent, pid);
  std::set<ProcessIdentity> tree;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    const auto found = processes.find(pid);
    if (found == processes.end()) continue;
    // A process already in the set is not walked again, so the walk ends even if links read at
    // different moments formed a loop.
    if (!tree.insert({pid, found->second.start_time}).second) continue;
    const auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) pending.push_back(it->second);
  }
  return tree;
}

int end_process_tree(pid_t agent, std::chrono::milliseconds grace) {
  // Taken before the first signal: once the agent has died, its children belong to another parent
  // and can no longer be found from its pid.
  std::set<ProcessIdentity> tree = process_tree(agent);
  signal_all(tree, SIGTERM);
  int status = 0;
  bool reaped = false;
  const Clock::time_point deadline = Clock::now() + grace;
  while (true) {
    if (!reaped && ::waitpid(agent, &status, WNOHANG) == agent) reaped = true;
    // What the processes still running started meanwhile goes too.
    std::set<ProcessIdentity> found;
    for (const ProcessIdentity& process : tree)
      if (still_running(process))
        for (const ProcessIdentity& below : process_tree(process.pid))
          if (!tree.contains(below)) found.insert(below);
    // New processes are gathered apart first, so SIGTERM goes to them alone and those signalled
    // earlier do not get it again.
    for (const ProcessIdentity& process : found) {
      ::kill(process.pid, SIGTERM);
      tree.insert(process);
    }
    reap_ended(tree, agent);
    bool any = false;
    for (const ProcessIdentity& process : tree) any = any || still_running(process);
    // Tested at the end of a round, so even a grace of zero gives one full scan before SIGKILL.
    if (!any || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  signal_all(tree, SIGKILL);
  // This wait blocks, unlike the one in the loop, because the agent has by now ended or been sent
  // SIGKILL. A noted signal can interrupt it, hence the retry on EINTR.
  if (!reaped) {
    while (::waitpid(agent, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // What SIGKILL ended and came back to this process.
  for (int i = 0; i < 20; ++i) {
    // At most 20 rounds of 10 ms, so about 200 ms in all. Orphans become children of this process
    // only when it is init in its container or a subreaper.
    reap_ended(tree, agent);
    bool any = false;
    for (const ProcessIdentity& process : tree) any = any || still_running(process);
    if (!any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

int run_headless(const HeadlessRun& run) {
  const CodeSessionOptions& options = run.options;
  if (!options.quiet) run.terminal.err("Running Claude Code (headless mode)...\n\n");

  const std::vector<std::string> arguments = headless_arguments(
      options, run.preparation.settings_path, run.preparation.mcp_config_path, run.session.artifact_context);
  // The session's ids are added after the preparation's values, and spawn_agent lets the last of
  // two equal names win, so they override the same names in agent_env.
  EnvironmentAdditions environment(run.preparation.agent_env.begin(), run.preparation.agent_env.end());
  if (run.session.service_session_id) environment.emplace_back("VANTREL_SESSION_ID", *run.session.service_session_id);
  environment.emplace_back("VANTREL_ORG_ID", run.registration.org_id);
  if (run.registration.project_id) environment.emplace_back("VANTREL_PROJECT_ID", *run.registration.project_id);
  output::debug_log("HEADLESS", "spawning: claude -p \"{}...\"", prompt_preview(options.prompt.value_or("")));

  // The agent ends, then nothing of the session is lost: hooks, transcript, events, the gateway's
  // records, and only then the end of the service session; all of it within headless_end_limit.
  // What could not be delivered is said on standard error; the status it gives (0 when all went
  // out) replaces a successful agent's.
  const auto finish = [&run](std::string_view close_reason, int exit_code) -> int {
    // One deadline serves the uploads and the end request together: if the uploads take 6 of the
    // 15 seconds, 9 are left to end the session.
    const Clock::time_point deadline = Clock::now() + headless_end_limit;
    LaunchPreparation::Delivery delivery;
    {
      EndNotice notice(run.terminal);
      if (run.after_agent) run.after_agent();
      delivery = run.preparation.finish_session_work(deadline);
      if (run.gateway) {
        output::debug_logger::log_gateway("cleanup", "stopping gateway (headless)");
        run.gateway.shutdown();
      }
      // Set after finish_session_work, whose result would otherwise overwrite this field.
      delivery.ended = run.end_session(close_reason, exit_code, deadline);
    }
    // The inner block has closed, so the notice's thread is joined and cannot write between the
    // lines of the report.
    return report_delivery(run.terminal, delivery);
  };

  // In place before the agent starts and until the function returns, so a signal during the
  // clean-up is noted and does not cut it short.
  SignalWatch signals;
  AgentChild agent;
  try {
    agent = spawn_agent(arguments, environment, /*own_group=*/false, run.agent_stdout);
  } catch (const AppError& error) {
    output::debug_logger::log_error("HEADLESS", fmt::format("failed to spawn claude: {}", error.message()));
    static_cast<void>(finish("error", 1));
    throw AppError::other(fmt::format("Failed to spawn Claude Code: {}. Is claude installed?", error.detail()));
  }

  const Clock::time_point started = Clock::now();
  while (true) {
    int status = 0;
    const pid_t waited = ::waitpid(agent.pid, &status, WNOHANG);
    if (waited < 0 && errno != EINTR) {
      // Turned into text before the calls below, which may change errno.
      const std::string reason = std::error_code(errno, std::generic_category()).message();
      output::debug_logger::log_error("HEADLESS", fmt::format("error waiting for process: {}", reason));
      end_process_tree(agent.pid, headless_kill_grace);
      static_cast<void>(finish("error", 1));
      throw AppError::other(fmt::format("Process error: {}", reason));
    }
    if (waited == agent.pid) {
      // WEXITSTATUS has a meaning only after a normal exit. An agent ended by a signal counts as 1
      // and so closes the session as an error.
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
      output::debug_log("HEADLESS", "claude exited with code {}", code);
      const int delivered = finish(code == 0 ? "exit" : "error", code);
      // Success is claimed only when the session's data reached the service as well.
      if (code == 0 && delivered == 0 && !options.quiet) run.terminal.err("\nCompleted successfully\n");
      // The agent's own failure comes first: status 3 with a failed delivery returns 3, status 0
      // with a failed delivery returns 1.
      return code != 0 ? code : delivered;
    }
    // Looked at after the agent's exit, so an agent that has already ended reports its own status.
    // Otherwise SIGINT, which is number 2, gives 130.
    if (const int signal = signals.received()) {
      output::debug_logger::log_error("HEADLESS", fmt::format("signal {} received, ending claude", signal));
      end_process_tree(agent.pid, headless_kill_grace);
      static_cast<void>(finish("error", 128 + signal));
      return 128 + signal;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    // Checked once per round, so the run can pass the limit by about one poll interval before it
    // is stopped.
    if (elapsed > static_cast<double>(options.timeout)) {
      output::debug_logger::log_error("HEADLESS", "timeout exceeded, killing process");
      end_process_tree(agent.pid, headless_kill_grace);
      run.terminal.err(fmt::format("\nTimeout exceeded ({}s). Task interrupted.\n", options.timeout));
      static_cast<void>(finish("timeout", headless_timeout_status));
      return headless_timeout_status;
    }
    std::this_thread::sleep_for(headless_poll_interval);
  }
}

}  // namespace vantrel::commands::code
