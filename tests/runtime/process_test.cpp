#include "runtime/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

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
}

TEST(RunProcess, KillsTheChildAtItsTimeout) {
  auto result = run_process("sleep", {"30"}, {.timeout = std::chrono::milliseconds(50)});
  EXPECT_TRUE(result.started());
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.term_signal, SIGKILL);
  EXPECT_FALSE(result.succeeded());
}

}  // namespace
}  // namespace vantrel::runtime
