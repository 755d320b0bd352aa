/*
 * Runs the sidecar's life as one sequence: announce the instance, wait in a poll loop, then take
 * everything down in a fixed order. The loop waits on three descriptors, the control listener, a
 * pipe written by the SIGTERM handler and the agent's pidfd, with timed exit checks and transcript
 * discovery beside them. Whatever ends the loop leads to the same shutdown, which differs only by
 * whether the agent has already been reaped. The agent must be an unreaped child of this process,
 * since its end is read with waitpid. Discovery and finalisation share the transcript slot held in
 * the run context.
 */
#include "commands/code/sidecar_daemon.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "commands/code/delivery_report.hpp"
#include "errors/app_error.hpp"
#include "runtime/resident_pages.hpp"
#include "services/crash/process_end.hpp"
#include "services/instances/control_socket.hpp"
#include "services/instances/instance_sweep.hpp"
#include "services/instances/own_process.hpp"
#include "services/instances/sidecar_pid_file.hpp"
#include "session/live_session.hpp"

namespace vantrel::commands::code::sidecar {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using types::api::ControlRequest;
using types::api::ControlResponse;

void log(const SidecarRunContext& context, std::string_view tag, std::string_view message) {
  if (context.log) context.log->write(tag, message);
}

// ---- SIGTERM ------------------------------------------------------------------------------------

// The pipe SIGTERM writes to: made once and never closed, so a signal handled on another thread
// while a watch ends can never write into a descriptor that was closed (or reused meanwhile).
struct TermPipe {
  int read = -1;
  int write = -1;
};

// The first call makes the pipe. TermWatch makes that call before it installs the handler, so the
// handler itself never runs this initialisation. If pipe2 fails, both ends stay -1 and SIGTERM is
// not watched.
const TermPipe& term_pipe() {
  static const TermPipe pipe = [] {
    TermPipe made;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) made = {fds[0], fds[1]};
    return made;
  }();
  return pipe;
}

std::atomic<bool> g_term_watched{false};

// Runs as a signal handler, so it sticks to an atomic load and a write, and puts errno back for
// the code it interrupted. The write end is non-blocking: with a full pipe the byte is dropped,
// which loses nothing because the pipe is readable already.
void note_term(int) {
  if (!g_term_watched.load()) return;
  const int saved = errno;
  const char byte = 't';
  (void)!::write(term_pipe().write, &byte, 1);
  errno = saved;
}

// While it lives, SIGTERM only makes the pipe readable.
class TermWatch {
 public:
  TermWatch() {
    const TermPipe& pipe = term_pipe();
    if (pipe.read < 0) return;
    // A SIGTERM noted for an earlier watch is not this one's.
    char drained[64];
    while (::read(pipe.read, drained, sizeof(drained)) > 0) {
    }
    // Set before the handler is installed, because a signal arriving between the two steps would
    // otherwise be swallowed by the early return in note_term.
    g_term_watched.store(true);
    struct sigaction action {};
    action.sa_handler = note_term;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = ::sigaction(SIGTERM, &action, &previous_) == 0;
    if (!installed_) g_term_watched.store(false);
  }
  // The previous action comes back first, and only then is the flag cleared. A handler still
  // running on another thread after that finds the pipe open, as it is never closed.
  ~TermWatch() {
    if (installed_) ::sigaction(SIGTERM, &previous_, nullptr);
    g_term_watched.store(false);
  }
  TermWatch(const TermWatch&) = delete;
  TermWatch& operator=(const TermWatch&) = delete;

  // The value -1 is fine to hand to poll, which skips negative descriptors, so the loop needs no
  // special case when the handler could not be installed.
  int fd() const { return installed_ ? term_pipe().read : -1; }

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

// ---- The agent ----------------------------------------------------------------------------------

runtime::UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // The pidfd becomes readable when the agent exits, which wakes the loop at once. Without one,
  // the exit is still found by the timed check, at most about one exit_check interval later.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return runtime::UniqueFd(static_cast<int>(fd));
  }
#endif
  return {};
}

enum class AgentState { running, ended, wait_failed };

struct AgentCheck {
  AgentState state = AgentState::running;
  std::uint32_t exit_code = 0;  // ended: its status, a signal counting as 1
};

// Looks without blocking, and reaps the agent when it has ended. The status can therefore be had
// only once: a later call finds no such child and gives wait_failed. An agent that exits with 3
// gives code 3; one ended by SIGKILL gives 1.
AgentCheck check_agent(pid_t agent) {
  int status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(agent, &status, WNOHANG);
  } while (waited < 0 && errno == EINTR);
  if (waited == 0) return {};
  if (waited < 0) return {AgentState::wait_failed, 0};
  const std::uint32_t code = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status)) : 1;
  return {AgentState::ended, code};
}

// ---- The control socket -------------------------------------------------------------------------

Result<runtime::UniqueFd> bind_listener(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path must leave room for its terminating zero. With Linux's 108-byte sun_path, 107
  // characters fit and 108 are refused, instead of being cut to a different path.
  if (text.size() >= sizeof(address.sun_path)) {
    return AppError::io(std::make_error_code(std::errc::filename_too_long));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  // The listener is non-blocking so that accept4 returns at once if the client that woke poll has
  // already gone. Otherwise the loop would hang there and miss the agent's exit.
  runtime::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.open()) return AppError::io(std::error_code(errno, std::system_category()));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd.get(), 16) != 0) {
    return AppError::io(std::error_code(errno, std::system_category()));
  }
  return fd;
}

// Mode 0600 for the socket just bound; a link put in its place meanwhile is left alone.
void restrict_socket(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) (void)::chmod(path.c_str(), 0600);
}

// Reduces a failed request to a fixed word by the error's kind, so that no text from the error
// itself gets into the log.
std::string_view failure_word(const AppError& error) {
  switch (error.kind()) {
    case AppError::Kind::Other:
      return "peer rejected";
    case AppError::Kind::Json:
      return "bad request";
    case AppError::Kind::Io:
      return "io error";
    default:
      return "rejected";
  }
}

class Daemon {
 public:
  Daemon(runtime::Runtime& runtime, SidecarRunContext context, pid_t agent)
      : runtime_(runtime), context_(std::move(context)), agent_(agent), pidfd_(open_pidfd(agent)) {
    // Guarantees a slot, so discover can write to it without a null check and the finalisation
    // reads the same object.
    if (!context_.finalization.transcript_path)
      context_.finalization.transcript_path = std::make_shared<session::shutdown_ops::TranscriptSlot>();
  }

  // Sets up in an order that the failure paths rely on: pid file, registry entry, socket, loop. A
  // failure of the pid file or the socket goes to fail_start, while a failed registration is only
  // logged. The TermWatch is a local here, so it also covers the shutdown: a second SIGTERM cannot
  // cut the finalisation short.
  int run() {
    const fs::path runtime_dir = context_.paths.pid_path.parent_path();
    if (!runtime_dir.empty()) (void)services::sweep_stale_instances(runtime_dir);
    started_ = Clock::now();
    log(context_, "SIDECAR", "daemon started");
    // Watched from the start, so a SIGTERM during start-up is neither lost nor fatal.
    TermWatch term;

    types::api::PidFile record = services::current_pid_file(context_.paths.socket_path);
    record.claude_pid = static_cast<std::uint32_t>(agent_);
    if (Result<void> written = services::write_pid_file(record, context_.paths.pid_path); !written) {
      log(context_, "SIDECAR", fmt::format("pid file failed: {}", written.error().message()));
      return fail_start();
    }
    register_instance();
    (void)::unlink(context_.paths.socket_path.c_str());
    // The path was unlinked just before because bind refuses a name that already exists, even when
    // no process listens on it any more.
    Result<runtime::UniqueFd> listener = bind_listener(context_.paths.socket_path);
    if (!listener) {
      log(context_, "SIDECAR", fmt::format("control socket failed: {}", listener.error().message()));
      std::error_code ignored;
      fs::remove(context_.paths.pid_path, ignored);
      return fail_start();
    }
    listener_ = std::move(listener).value();
    restrict_socket(context_.paths.socket_path);

    discovering_ = static_cast<bool>(context_.transcript_sink);
    log(context_, "DISCOVERY",
        discovering_ ? "enabled; polling for live session" : "no streamer (sensitive); discovery disabled");
    (void)runtime::release_clean_file_pages();
    loop(term);
    return shut_down();
  }

 private:
  void register_instance() {
    if (!context_.registry) {
      if (!context_.registry_failure.empty())
        log(context_, "SIDECAR_LEADER", fmt::format("register failed (continuing): {}", context_.registry_failure));
      return;
    }
    Result<void> registered =
        context_.registry->register_instance(context_.paths.key, services::session_pidfile_payload(context_.paths.key));
    if (!registered) {
      log(context_, "SIDECAR_LEADER", fmt::format("register failed (continuing): {}", registered.error().message()));
    }
  }

  // Returns when the sidecar should end; agent_exited_ then tells shut_down whether the agent is
  // already reaped. Both deadlines start at now, so the first round does not wait. Later rounds
  // sleep until the nearer one: with the exit check 150 ms away and discovery 40 ms away, poll
  // gets 40.
  void loop(const TermWatch& term) {
    Clock::time_point next_exit_check = Clock::now();
    Clock::time_point next_discovery = Clock::now();
    while (true) {
      const Clock::time_point now = Clock::now();
      Clock::time_point due = next_exit_check;
      if (discovering_ && next_discovery < due) due = next_discovery;
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
      pollfd fds[3] = {{listener_.get(), POLLIN, 0}, {term.fd(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
      // An overdue deadline makes the wait negative, for example after a slow control client. It
      // must become 0, because poll takes a negative timeout as waiting forever.
      const int ready = ::poll(fds, 3, wait > 0 ? static_cast<int>(wait) : 0);
      // EINTR just goes on to the next round, where the pipe shows a noted SIGTERM. Other poll
      // failures would return at once each time, so the short sleep keeps the loop from spinning
      // while the timed checks continue.
      if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));

      // Tested before the listener, so a pending SIGTERM wins over a waiting client.
      if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
        log(context_, "SIDECAR", "SIGTERM received");
        return;
      }
      if (ready > 0 && (fds[0].revents & POLLIN) != 0 && serve_connection()) return;
      // Readiness only brings the check forward; waitpid below still decides whether the agent has
      // ended and supplies its status.
      if (ready > 0 && (fds[2].revents & POLLIN) != 0) next_exit_check = Clock::now();
      if (Clock::now() >= next_exit_check) {
        next_exit_check = Clock::now() + context_.timing.exit_check;
        const AgentCheck check = check_agent(agent_);
        if (check.state == AgentState::ended) {
          log(context_, "SIDECAR", "claude process exited");
          agent_exited_ = true;
          exit_code_ = check.exit_code;
          return;
        }
        // Without a status to pass on, exit_code_ keeps its 0. Marking the agent as exited also
        // stops shut_down from signalling a pid that may no longer be this child.
        if (check.state == AgentState::wait_failed) {
          log(context_, "SIDECAR", "claude wait failed; treating as exited");
          agent_exited_ = true;
          return;
        }
      }
      if (discovering_ && Clock::now() >= next_discovery) {
        next_discovery = Clock::now() + context_.timing.discovery;
        discover();
      }
    }
  }

  // Makes one attempt. Only not_found leaves polling on; found and unavailable both switch it off
  // for the rest of the run, so the transcript is bound at most once.
  void discover() {
    const auto pid = static_cast<std::uint32_t>(agent_);
    const std::optional<fs::path> cwd = working_dir();
    const session::LiveSessionLookup found =
        cwd ? session::find_live_session_in(*cwd, pid, context_.transcript_sink, context_.home)
            : session::find_live_session(pid, context_.transcript_sink, context_.home);
    switch (found.kind) {
      case session::LiveSessionLookup::Kind::not_found:
        return;
      case session::LiveSessionLookup::Kind::unavailable:
        discovering_ = false;
        return;
      case session::LiveSessionLookup::Kind::found:
        discovering_ = false;
        // The finalisation reads this slot at the end of the session, so the path has to be stored
        // here as well as handed to the sink.
        context_.finalization.transcript_path->set(found.transcript_path);
        log(context_, "DISCOVERY", fmt::format("transcript bound {}", found.description));
        (void)runtime::release_clean_file_pages();
        return;
    }
  }

  // Prefers the directory given with the finalisation, then the process's current one. When
  // neither can be had, for example because the directory was deleted, discovery searches by pid
  // alone.
  std::optional<fs::path> working_dir() const {
    if (context_.finalization.working_dir) return context_.finalization.working_dir;
    std::error_code error;
    fs::path here = fs::current_path(error);
    if (error) return std::nullopt;
    return here;
  }

  // Serves one connection; true after a stop request.
  bool serve_connection() {
    runtime::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.open()) return false;
    const services::ControlLimits limits = services::ControlLimits::daemon();
    Result<ControlRequest> request = services::receive_control_request(connection.get(), limits, context_.own_uid);
    if (!request) {
      log(context_, "CONTROL", failure_word(request.error()));
      return false;
    }
    // The reply goes out before the shutdown starts, as ending the agent and finalising can take
    // seconds. Its result is ignored: a client that has hung up still gets its stop. Any other
    // valid request is answered with the status.
    if (request.value() == ControlRequest::Stop) {
      (void)services::send_control_response(connection.get(), ControlResponse{ControlResponse::Stopping{}}, limits);
      connection.close();
      log(context_, "SIDECAR", "stop requested via control socket");
      return true;
    }
    (void)services::send_control_response(connection.get(), ControlResponse{status()}, limits);
    return false;
  }

  types::api::DaemonStatus status() {
    types::api::DaemonStatus status;
    status.pid = static_cast<std::uint32_t>(::getpid());
    status.service_session_id = context_.service_session_id;
    status.org_id = context_.org_id;
    status.project_id = context_.project_id;
    status.capture_mode = context_.capture_mode;
    status.sensitive = context_.sensitive;
    // Measured on the steady clock, so a change of the system time does not distort the uptime.
    const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count();
    status.uptime_secs = uptime > 0 ? static_cast<std::uint64_t>(uptime) : 0;
    status.claude_pid = static_cast<std::uint32_t>(agent_);
    if (context_.registry) {
      Result<bool> leads = context_.registry->is_leader(context_.paths.key);
      // A failed leader lookup is reported as not leading, not as an error of the whole status.
      status.is_leader = leads && leads.value();
    }
    return status;
  }

  // The session's end; 1 when its data could not all be delivered (said on the terminal and in
  // the log), else 0.
  int finalize(std::uint32_t exit_code) {
    // Comes before the finalisation so that the hook endpoint has stopped and the preparation has
    // let go of the streamer and the event buffer before they are drained.
    if (context_.agent_ended) context_.agent_ended();
    const session::SessionDelivery delivery = runtime_.block_on(session::shutdown_ops::finalize_session(
        runtime_, context_.finalization, [](std::uint8_t) {}, exit_code));
    // Dropped events get a log line even when everything still held was delivered.
    if (!delivery.complete() || delivery.dropped_events > 0) {
      log(context_, "SIDECAR",
          fmt::format("session end: {} events and {} transcript turns not delivered, {} events dropped, {}",
                      delivery.undelivered_events, delivery.undelivered_turns, delivery.dropped_events,
                      delivery.ended ? "ended" : "not ended"));
    }
    if (context_.terminal) return report_delivery(*context_.terminal, delivery);
    return delivery.complete() ? 0 : 1;
  }

  // The pid file or the socket could not be set up: the agent is ended, the session ends as an
  // error and nothing secret is left behind.
  int fail_start() {
    // Needs no agent_exited_ test: only the loop reaps the agent before this point, and the loop
    // has not run. The result of finalize is not needed either, as a failed start returns 1
    // anyway.
    terminate_agent(agent_, pidfd_.get(), context_.timing);
    finalize(1);
    if (context_.stop_gateway) context_.stop_gateway();
    if (context_.release) context_.release();
    if (context_.registry) (void)context_.registry->unregister_instance(context_.paths.key);
    remove_instance_dir();
    return 1;
  }

  int shut_down() {
    // Skipped once the agent has been reaped, because its pid may by then belong to another
    // process.
    if (!agent_exited_) terminate_agent(agent_, pidfd_.get(), context_.timing);
    log(context_, "SIDECAR", "shutdown begin");
    const int delivered = finalize(exit_code_);
    if (context_.stop_gateway) context_.stop_gateway();
    if (context_.release) context_.release();
    std::error_code ignored;
    fs::remove(context_.paths.pid_path, ignored);
    if (context_.registry) (void)context_.registry->unregister_instance(context_.paths.key);
    // The listener is closed before its path is removed; closing a Unix socket leaves its file
    // behind, so both steps are needed.
    listener_.close();
    fs::remove(context_.paths.socket_path, ignored);
    remove_instance_dir();
    log(context_, "SIDECAR", "shutdown complete");
    // An agent that ended on its own with a failure passes its status on; a stop is a success,
    // unless the session's data was lost.
    const int status = agent_exited_ ? static_cast<int>(exit_code_) : 0;
    // An agent that exited with 3 gives 3 whatever was delivered. A clean exit or a stop gives 0,
    // which yields to the delivery result, so lost data turns it into 1.
    return status != 0 ? status : delivered;
  }

  // The instance directory with its contents; a link in its place is removed, not followed.
  void remove_instance_dir() {
    std::error_code ignored;
    if (!context_.paths.instance_dir.empty()) fs::remove_all(context_.paths.instance_dir, ignored);
  }

  runtime::Runtime& runtime_;
  SidecarRunContext context_;
  pid_t agent_;
  runtime::UniqueFd pidfd_;
  runtime::UniqueFd listener_;
  Clock::time_point started_{};
  bool discovering_ = false;
  bool agent_exited_ = false;
  std::uint32_t exit_code_ = 0;
};

}  // namespace

std::string log_line(std::uint64_t epoch_seconds, std::string_view tag, std::string_view message) {
  return fmt::format("{} [{}] {}\n", epoch_seconds, tag, message);
}

void SidecarLog::write(std::string_view tag, std::string_view message) noexcept {
  // The function is noexcept, so an exception from formatting or locking that escaped would end
  // the process. A log line is not worth that.
  try {
    const std::string line = log_line(services::unix_now_seconds(), tag, message);
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    // The lock is held until the line is complete: write may take only part of it, and another
    // thread's line could otherwise land in the middle.
    while (fd_.open() && done < line.size()) {
      const ssize_t wrote = ::write(fd_.get(), line.data() + done, line.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return;
      done += static_cast<std::size_t>(wrote);
    }
  } catch (...) {
  }
}

// The agent must not have been reaped yet; until then its pid cannot be reused, so signalling by
// pid hits the right process. With the default timing, 40 looks 50 ms apart give it about 2 s.
void terminate_agent(pid_t agent, int pidfd, const DaemonTiming& timing) {
  (void)::kill(agent, SIGTERM);
  for (int check = 0; check < timing.term_checks; ++check) {
    if (check_agent(agent).state != AgentState::running) return;
    std::this_thread::sleep_for(timing.term_interval);
  }
  // One more look after the last sleep, so an agent that ended during it is not sent SIGKILL.
  if (check_agent(agent).state != AgentState::running) return;
  bool killed = false;
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) killed = ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
#endif
  if (!killed) (void)::kill(agent, SIGKILL);
  int status = 0;
  // The blocking wait reaps the killed agent, which would otherwise stay a zombie while the
  // finalisation runs. SIGKILL cannot be caught or ignored, so no timeout is set.
  while (::waitpid(agent, &status, 0) < 0 && errno == EINTR) {
  }
}

int run_daemon(runtime::Runtime& runtime, SidecarRunContext context, pid_t agent) {
  Daemon daemon(runtime, std::move(context), agent);
  return daemon.run();
}

// The Daemon is destroyed when run_daemon returns, so its descriptors and context are gone before
// the process ends.
void run(runtime::Runtime& runtime, SidecarRunContext context, pid_t agent) {
  const int code = run_daemon(runtime, std::move(context), agent);
  services::end_process(code);
}

}  // namespace vantrel::commands::code::sidecar
