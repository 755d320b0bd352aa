// `code --status` / `code --stop` against sidecar stand-ins: pid files and control sockets in a
// private runtime directory, served by threads of this test or naming a child process.

#include "commands/code/sidecar_control.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "runtime/process_liveness.hpp"
#include "runtime/unique_fd.hpp"
#include "services/instances/control_socket.hpp"
#include "services/instances/instance_paths.hpp"
#include "services/instances/runtime_dir.hpp"
#include "services/instances/sidecar_pid_file.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"

// Runs the status and stop commands against planted pid files and checks the output, the exit code
// and which processes get a signal. The fixture gives each test its own home, project and runtime
// directory. A StandIn answers on a real control socket from a thread, while a SleepingChild is a
// real process that a pid file can name with no socket behind it. Output gathers in one
// RecordingTerminal, so tests that check several runs separately clear it in between.
extern char** environ;

namespace vantrel::commands::code {
namespace {

namespace fs = std::filesystem;
using services::InstancePaths;
using types::api::ControlResponse;
using types::api::DaemonStatus;
using types::api::PidFile;

// A sidecar of this process for the directory: its pid file and a socket that answers every
// request with `answer` until the stand-in goes.
class StandIn {
 public:
  // The pid file is on disk and the socket is listening when this returns, so a test may run the
  // command at once. The checks are EXPECT because gtest does not allow ASSERT in a constructor.
  StandIn(const fs::path& runtime, const std::string& key, const std::string& cwd, std::uint32_t claude_pid,
          ControlResponse answer)
      : paths_(InstancePaths::for_key(runtime, key)) {
    PidFile record = services::current_pid_file(paths_.socket_path);
    record.cwd = cwd;
    record.claude_pid = claude_pid;
    EXPECT_TRUE(services::write_pid_file(record, paths_.pid_path));
    listener_ = runtime::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, paths_.socket_path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_.get(), 4), 0);
    // Starts last, when the socket listens and the members are initialised, stops_ included
    // although it is declared after the thread. The thread has its own copy of the answer but
    // reaches the rest through this.
    server_ = std::thread([this, answer] {
      for (;;) {
        runtime::UniqueFd connection(::accept(listener_.get(), nullptr, nullptr));
        if (!connection.open()) return;
        const auto limits = services::ControlLimits::daemon();
        if (auto request = services::receive_control_request(connection.get(), limits)) {
          // Counted before the answer goes out, so a test may read the count as soon as the
          // command has its answer.
          if (request.value() == types::api::ControlRequest::Stop) ++stops_;
          static_cast<void>(services::send_control_response(connection.get(), answer, limits));
        }
      }
    });
  }
  // The shutdown makes the blocked accept fail, which is the loop's only way out; without it the
  // join would wait for ever. The join keeps the members alive until the thread is done.
  ~StandIn() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    server_.join();
  }

  int stops() const { return stops_; }

 private:
  InstancePaths paths_;
  runtime::UniqueFd listener_;
  std::thread server_;
  std::atomic<int> stops_{0};
};

// A `sleep` child that a pid file may name; killed and reaped at the end.
class SleepingChild {
 public:
  SleepingChild() {
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("60"), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  }
  ~SleepingChild() {
    // Once ended_by has reaped the child, its pid may belong to another process and must not be
    // signalled.
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // The signal that ended it, waiting at most a few seconds; 0 while it still runs.
  int ended_by() {
    // 300 rounds of 10 ms give about three seconds. A child that exits by itself yields -1, which
    // no signal number equals.
    for (int i = 0; i < 300; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  bool still_running() {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = 0;
  bool reaped_ = false;
};

class SidecarControl : public ::testing::Test {
 protected:
  CodeFlags stop(bool all = false, bool json = false) {
    CodeFlags flags;
    flags.sidecar_stop = true;
    flags.sidecar_all = all;
    flags.sidecar_json = json;
    return flags;
  }
  CodeFlags status(bool json = false) {
    CodeFlags flags;
    flags.sidecar_status = true;
    flags.sidecar_json = json;
    return flags;
  }
  // A pid file for the child with no socket behind it.
  void child_pid_file(const SleepingChild& child, bool with_start_ticks) {
    PidFile record;
    record.pid = child.pid();
    record.cwd = project.path().string();
    record.socket_path = (runtime / "gone.sock").string();
    if (with_start_ticks) {
      // Both values are read from the live child so that the record matches it. A failed read
      // gives 0, which the assertion refuses.
      record.start_ticks = runtime::process_start_ticks(child.pid()).value_or(0);
      record.exe_canonical = runtime::process_executable(child.pid()).value_or("");
      ASSERT_NE(record.start_ticks, 0u);
    }
    ASSERT_TRUE(services::write_pid_file(record, InstancePaths::for_key(runtime, key(9)).pid_path));
  }
  static std::string key(int n) { return "00000000000000aa-000000000000000" + std::to_string(n); }

  // Members initialise in this order and need it: cwd takes project's path, and runtime_dir() is
  // asked only after home is set up.
  testing::TempHome home;
  testing::TempDir project;
  testing::ScopedCwd cwd{project.path()};
  fs::path runtime = services::runtime_dir().value();
  output::RecordingTerminal terminal;
};

TEST_F(SidecarControl, NothingRunningIsReportedAsTextOrJson) {
  run_sidecar_control(status(), terminal);
  run_sidecar_control(status(true), terminal);
  EXPECT_EQ(run_sidecar_control(stop(), terminal), 0);
  EXPECT_EQ(terminal.written, "  not running\n{\"running\":false,\"status\":\"not running\"}\n  not running\n");
}

TEST_F(SidecarControl, StatusPrintsEachAnsweringSidecar) {
  // The org carries an escape byte before [2J, a sequence that clears a terminal; the expected
  // text keeps [2J but not the byte. The pid 4242 shows that the printed values come from the
  // answer, not from the pid file.
  DaemonStatus answer{.pid = 4242,
                      .service_session_id = "s-1",
                      .org_id = "org\x1b[2J",
                      .capture_mode = "full",
                      .uptime_secs = 12,
                      .claude_pid = 77,
                      .is_leader = true};
  StandIn sidecar(runtime, key(1), project.path().string(), 77, ControlResponse{answer});
  run_sidecar_control(status(), terminal);
  EXPECT_EQ(terminal.written,
            "  sidecar running\n"
            "    pid:          4242\n"
            "    leader:       yes\n"
            "    org:          org[2J\n"
            "    session:      s-1\n"
            "    capture_mode: full\n"
            "    sensitive:    false\n"
            "    uptime:       12s\n"
            "    claude_pid:   77\n");
  terminal.written.clear();
  run_sidecar_control(status(true), terminal);
  EXPECT_EQ(terminal.written.front(), '{');
  EXPECT_NE(terminal.written.find("\"claude_pid\":77"), std::string::npos) << terminal.written;
}

// Both pid files name the same directory, so a plain stop returns 1 and sends neither sidecar a
// request. With all set, each gets one Stop, yet a single line is printed for the two.
TEST_F(SidecarControl, TwoSidecarsNeedAFilterAndAllStopsBoth) {
  StandIn first(runtime, key(1), project.path().string(), 101, ControlResponse{ControlResponse::Stopping{}});
  StandIn second(runtime, key(2), project.path().string(), 202, ControlResponse{ControlResponse::Stopping{}});

  EXPECT_EQ(run_sidecar_control(stop(), terminal), 1);  // nothing was stopped
  EXPECT_TRUE(terminal.written.starts_with(
      "  multiple sidecars are running for this directory; refusing to guess which to stop."))
      << terminal.written;
  EXPECT_EQ(first.stops() + second.stops(), 0);

  terminal.written.clear();
  EXPECT_EQ(run_sidecar_control(stop(/*all=*/true), terminal), 0);
  EXPECT_EQ(terminal.written, "  stopping\n");
  EXPECT_EQ(first.stops(), 1);
  EXPECT_EQ(second.stops(), 1);
}

// The sidecar's error and the result of the stop each give a JSON line, so one run can print more
// than one object.
TEST_F(SidecarControl, AnErrorAnswerIsReportedAndTheStopStillSucceeds) {
  StandIn sidecar(runtime, key(1), project.path().string(), 101, ControlResponse{ControlResponse::Error{"busy"}});
  run_sidecar_control(stop(false, true), terminal);
  EXPECT_EQ(terminal.written,
            "{\"running\":false,\"status\":\"error: busy\"}\n{\"running\":false,\"status\":\"not running\"}\n");
}

// Without start ticks nothing ties the pid to the process the file was written for, so the command
// reports not running and leaves the child alone.
TEST_F(SidecarControl, APidFileWithoutStartTicksIsNeverSignalled) {
  SleepingChild child;
  child_pid_file(child, /*with_start_ticks=*/false);
  run_sidecar_control(stop(), terminal);
  EXPECT_EQ(terminal.written, "  not running\n");
  EXPECT_TRUE(child.still_running());
}

// The recorded start ticks and executable match the live child, so the command may fall back to a
// signal when the socket is gone.
TEST_F(SidecarControl, ASidecarWithoutSocketButVerifiedProcessGetsSigterm) {
  SleepingChild child;
  child_pid_file(child, /*with_start_ticks=*/true);
  run_sidecar_control(stop(), terminal);
  EXPECT_EQ(terminal.written, "  stopping\n");
  EXPECT_EQ(child.ended_by(), SIGTERM);
}

TEST_F(SidecarControl, AReusedPidIsNotSignalled) {
  SleepingChild child;
  PidFile record;
  record.pid = child.pid();
  // If the child started at tick 5000, the record says 5001: the same pid with another start,
  // which must not count as the recorded process.
  record.start_ticks = runtime::process_start_ticks(child.pid()).value_or(0) + 1;  // another process's start
  EXPECT_FALSE(terminate_recorded_sidecar(record));
  EXPECT_TRUE(child.still_running());
}

// A socket that refuses is not handled like a missing one: the stop throws, prints nothing and
// does not turn to a signal.
TEST_F(SidecarControl, ASocketThatRefusesEndsTheStopWithItsError) {
  SleepingChild child;
  PidFile record;
  record.pid = child.pid();
  record.cwd = project.path().string();
  const InstancePaths paths = InstancePaths::for_key(runtime, key(3));
  record.socket_path = paths.socket_path.string();
  ASSERT_TRUE(services::write_pid_file(record, paths.pid_path));
  {
    // A socket file that nobody listens on.
    runtime::UniqueFd bound(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, paths.socket_path.c_str(), sizeof address.sun_path - 1);
    // Closing the descriptor at the end of this scope leaves the socket file in place, so a later
    // connect finds the file but no listener.
    ASSERT_EQ(::bind(bound.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  EXPECT_THROW(run_sidecar_control(stop(), terminal), AppError);
  EXPECT_EQ(terminal.written, "");
  EXPECT_TRUE(child.still_running());
}

}  // namespace
}  // namespace vantrel::commands::code
