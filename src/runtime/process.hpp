#pragma once

// Running another program as a child process: an argument vector (never a shell), the
// child's standard output and error captured, and its exit status reported.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::runtime {

// One write(2) to `fd` (a pipe whose reader may be gone) without the process-wide SIGPIPE: the
// signal is blocked on the calling thread for the write, and a pending one is consumed afterwards.
// Returns what write(2) returns, with errno kept (EPIPE for a closed reader).
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size);

// A request, from any thread, that a running child be ended: the run that was handed it ends its
// child as at a time-out (SIGTERM, then SIGKILL after the grace) and reaps it. A request made
// before the start keeps the child from starting at all.
class StopRequest {
 public:
  StopRequest();
  ~StopRequest();
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  void request();
  bool requested() const { return requested_.load(); }
  // Readable once requested (an eventfd); for the run's poll.
  int fd() const { return fd_; }

 private:
  std::atomic<bool> requested_{false};
  int fd_ = -1;
};

struct ProcessOptions {
  // Working directory of the child; the parent's when none.
  std::optional<std::filesystem::path> cwd = std::nullopt;
  // Written to the child's standard input, which is then closed; /dev/null when none.
  std::optional<std::string> stdin_data = std::nullopt;
  // The child shares this process's standard input, output and error (an editor on the user's
  // terminal): nothing is captured, and `stdin_data`, `timeout` and a stop after the start are not
  // used; the run waits for the child to end.
  bool inherit_terminal = false;
  // The child is ended once this much time has passed; no limit when none.
  std::optional<std::chrono::milliseconds> timeout = std::nullopt;
  // Ends the child when requested, like a time-out.
  std::shared_ptr<StopRequest> stop = nullptr;
  // A child that is ended gets SIGTERM first and SIGKILL when it is still there after this long.
  std::chrono::milliseconds term_grace{2000};
};

struct ProcessResult {
  // errno of a failed start (program not found, not executable, bad cwd); 0 once started.
  int start_error = 0;
  // Set when the child exited normally.
  std::optional<int> exit_code;
  // Set when a signal ended the child (also after a time-out kill).
  std::optional<int> term_signal;
  bool timed_out = false;
  // Ended (or never started) because its StopRequest was requested.
  bool stopped = false;
  std::string stdout_text;
  std::string stderr_text;
  // errno of a write to standard input that failed before all of `stdin_data` was written (the
  // child closed its input early); 0 when everything was written.
  int stdin_error = 0;

  bool started() const { return start_error == 0; }
  // Started, ran to its end and exited with status 0.
  bool succeeded() const { return started() && !timed_out && !stopped && exit_code == 0; }
};

// Runs `program` (looked up on PATH unless it contains a "/") with `args` (without argv[0])
// and waits for it to end. Blocks the calling thread: from asynchronous code, run it on the
// blocking pool. Never throws for a failure of the child; see ProcessResult.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

}  // namespace vantrel::runtime
