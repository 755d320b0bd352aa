#pragma once

// Running another program as a child process: an argument vector (never a shell), the
// child's standard output and error captured, and its exit status reported.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::runtime {

struct ProcessOptions {
  // Working directory of the child; the parent's when none.
  std::optional<std::filesystem::path> cwd = std::nullopt;
  // Written to the child's standard input, which is then closed; /dev/null when none.
  std::optional<std::string> stdin_data = std::nullopt;
  // The child is killed (SIGKILL) once this much time has passed; no limit when none.
  std::optional<std::chrono::milliseconds> timeout = std::nullopt;
};

struct ProcessResult {
  // errno of a failed start (program not found, not executable, bad cwd); 0 once started.
  int start_error = 0;
  // Set when the child exited normally.
  std::optional<int> exit_code;
  // Set when a signal ended the child (also after a time-out kill).
  std::optional<int> term_signal;
  bool timed_out = false;
  std::string stdout_text;
  std::string stderr_text;

  bool started() const { return start_error == 0; }
  // Started, ran to its end and exited with status 0.
  bool succeeded() const { return started() && !timed_out && exit_code == 0; }
};

// Runs `program` (looked up on PATH unless it contains a "/") with `args` (without argv[0])
// and waits for it to end. Blocks the calling thread: from asynchronous code, run it on the
// blocking pool. Never throws for a failure of the child; see ProcessResult.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

}  // namespace vantrel::runtime
