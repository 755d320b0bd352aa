#include "runtime/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_env.hpp"

namespace vantrel::runtime {
namespace {

namespace fs = std::filesystem;

TEST(RunProcess, CapturesOutputErrorAndExitStatus) {
  auto result = run_process("sh", {"-c", "printf out; printf err >&2; exit 3"});
  EXPECT_TRUE(result.started());
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_FALSE(result.succeeded());
  EXPECT_EQ(result.stdout_text, "out");
  EXPECT_EQ(result.stderr_text, "err");
}

TEST(RunProcess, PassesArgumentsVerbatimWithoutAShell) {
  auto result = run_process("printf", {"%s|", "a b", "$HOME", ";ls", "'q'"});
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.stdout_text, "a b|$HOME|;ls|'q'|");
}

TEST(RunProcess, RunsInTheGivenDirectory) {
  fs::path dir = fs::canonical(fs::temp_directory_path());
  auto result = run_process("pwd", {}, {.cwd = dir});
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.stdout_text, dir.string() + "\n");
}

TEST(RunProcess, ReportsAProgramThatCannotStart) {
  auto missing = run_process("vantrel-no-such-program", {});
  EXPECT_FALSE(missing.started());
  EXPECT_EQ(missing.start_error, ENOENT);
  EXPECT_FALSE(missing.exit_code.has_value());

  auto bad_cwd = run_process("true", {}, {.cwd = fs::path("/nonexistent/vantrel-dir")});
  EXPECT_FALSE(bad_cwd.started());
  EXPECT_FALSE(bad_cwd.succeeded());
}

TEST(RunProcess, StandardInputIsEmptyUnlessGiven) {
  auto empty = run_process("cat", {});
  EXPECT_TRUE(empty.succeeded());
  EXPECT_EQ(empty.stdout_text, "");

  // Larger than any pipe buffer in both directions: reading and writing must interleave.
  std::string big(1 << 20, 'x');
  auto echoed = run_process("cat", {}, {.stdin_data = big});
  EXPECT_TRUE(echoed.succeeded());
  EXPECT_EQ(echoed.stdout_text.size(), big.size());
}

TEST(RunProcess, AChildThatIgnoresItsInputDoesNotBreakTheParent) {
  std::string big(1 << 20, 'x');
  auto result = run_process("true", {}, {.stdin_data = big});
  EXPECT_TRUE(result.succeeded());
  // The input it never took is reported, beside the child's own success.
  EXPECT_EQ(result.stdin_error, EPIPE);

  auto taken = run_process("cat", {}, {.stdin_data = big});
  EXPECT_EQ(taken.stdin_error, 0);
  auto none = run_process("true", {}, {.stdin_data = std::string()});
  EXPECT_EQ(none.stdin_error, 0);
}

TEST(WriteWithoutSigpipe, AClosedReaderIsAnErrorNotTheSignal) {
  // The default disposition would end this process on the signal.
  struct sigaction previous {};
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &fallback, &previous), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string data = "frame";
  EXPECT_EQ(write_without_sigpipe(ends[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  char read_back[8] = {};
  EXPECT_EQ(::read(ends[0], read_back, sizeof read_back), static_cast<ssize_t>(data.size()));
  ::close(ends[0]);
  errno = 0;
  EXPECT_EQ(write_without_sigpipe(ends[1], data.data(), data.size()), -1);
  EXPECT_EQ(errno, EPIPE);
  // Nothing is left pending, and the thread's mask is as it was.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
  ::close(ends[1]);
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(RunProcess, AChildOnTheTerminalSharesThisProcesssStreams) {
  // The child writes to this process's standard output: point it at a file for the test.
  char name[] = "/tmp/vantrel-inherit-XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::fflush(stdout);
  ::dup2(file, STDOUT_FILENO);
  auto result = run_process("sh", {"-c", "printf 'on the terminal'; exit 4"},
                            {.stdin_data = std::string("ignored"), .inherit_terminal = true});
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  EXPECT_TRUE(result.started());
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(result.stdout_text, "");  // nothing captured
  std::FILE* written = std::fopen(name, "r");
  ASSERT_NE(written, nullptr);
  char buffer[64] = {};
  const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, written);
  std::fclose(written);
  ::unlink(name);
  EXPECT_EQ(std::string(buffer, got), "on the terminal");

  auto missing = run_process("vantrel-no-such-program", {}, {.inherit_terminal = true});
  EXPECT_EQ(missing.start_error, ENOENT);
}

TEST(RunProcess, KillsTheChildAtItsTimeout) {
  auto result = run_process("sleep", {"30"}, {.timeout = std::chrono::milliseconds(50)});
  EXPECT_TRUE(result.started());
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.term_signal, SIGTERM);
  EXPECT_FALSE(result.succeeded());
}

// The child prints its pid first, so the test can tell it is gone (reaped, not a zombie).
bool gone(const ProcessResult& result) {
  const int pid = std::atoi(result.stdout_text.c_str());
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A time-out and a stop request end the child alike: SIGTERM, and SIGKILL only for a child that
// outlives the grace by ignoring SIGTERM. Either way it is reaped before run_process returns.
// The stop comes only once the child has set its trap and printed its pid (it then creates a
// marker); a time-out cannot wait for that, so it leaves a loaded machine ample time to start bash.
TEST(RunProcess, EndsTheChildWithTermThenKill) {
  struct Case {
    const char* name;
    bool ignores_term;
    bool by_stop;
    int signal;
  };
  const Case cases[] = {
      {"time-out, polite child", false, false, SIGTERM},
      {"time-out, child ignoring SIGTERM", true, false, SIGKILL},
      {"stop, polite child", false, true, SIGTERM},
      {"stop, child ignoring SIGTERM", true, true, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir dir;
    const fs::path ready = dir.path() / "ready";
    const std::string script = std::string(c.ignores_term ? "trap '' TERM; " : "") + "echo $$; : > '" + ready.string() +
                               "'; while :; do sleep 0.05; done";
    ProcessOptions options{.term_grace = std::chrono::milliseconds(300)};
    std::thread stopper;
    if (c.by_stop) {
      options.stop = std::make_shared<StopRequest>();
      stopper = std::thread([stop = options.stop, ready] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!fs::exists(ready) && std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop->request();
      });
    } else {
      options.timeout = std::chrono::seconds(2);
    }
    const auto started = std::chrono::steady_clock::now();
    ProcessResult result = run_process("bash", {"-c", script}, options);
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(result.timed_out, !c.by_stop);
    EXPECT_EQ(result.stopped, c.by_stop);
    EXPECT_EQ(result.term_signal, c.signal);
    EXPECT_FALSE(result.succeeded());
    EXPECT_TRUE(gone(result)) << result.stdout_text;
    // Ended well before the loop would ever end by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
}

TEST(RunProcess, AStopRequestedBeforeTheStartStartsNothing) {
  auto stop = std::make_shared<StopRequest>();
  stop->request();
  const fs::path marker = fs::temp_directory_path() / ("vantrel-stop-" + std::to_string(::getpid()));
  ProcessResult result = run_process("touch", {marker.string()}, {.stop = stop});
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.succeeded());
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace vantrel::runtime
