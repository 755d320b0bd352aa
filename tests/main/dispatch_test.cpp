// The start-up steps before the one handler of a parsed line.

#include "main/dispatch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "errors/app_error.hpp"
#include "output/terminal.hpp"
#include "runtime/lazy_runtime.hpp"

namespace vantrel::main {
namespace {

using ::testing::ElementsAre;

// The program's line for `line`, its handler replaced by one that records the call.
class Dispatch : public ::testing::Test {
 protected:
  // Splits `line` on whitespace behind a leading program name, so "update --check" becomes
  // {"vantrel", "update", "--check"}. Quotes get no special treatment, so no word can contain a
  // space.
  commands::ProgramLine parsed(const std::string& line) {
    std::vector<std::string> words{"vantrel"};
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    commands::ProgramParse parse = commands::parse_program(words);
    if (auto* program_line = std::get_if<commands::ProgramLine>(&parse)) {
      // The path is captured by copy because `parse` ends with this method, while the returned
      // copy of the line still carries the closure. The closure also holds `this`, so a line must
      // be dispatched while its fixture lives.
      program_line->invocation.run = [this, path = program_line->invocation.path](commands::CommandContext& context) {
        calls.push_back("run " + path);
        debug_in_context = context.debug;
      };
      return *program_line;
    }
    // Marks the test as failed without leaving it, so a value still has to be returned.
    ADD_FAILURE() << "does not parse: " << line << "\n" << std::get<cli::ParseExit>(parse).text;
    return {};
  }

  void dispatch_line(const std::string& line) { dispatch(parsed(line), steps, context); }

  bool update_check_started() const {
    return std::find(calls.begin(), calls.end(), "background_update_check") != calls.end();
  }

  std::vector<std::string> calls;
  // Empty means that the step, or for the next field the handler, has not run yet. A plain bool
  // could not tell that from a run with debug off.
  std::optional<bool> debug_log;
  std::optional<bool> debug_in_context;
  StartUpSteps steps{
      .background_update_check = [this] { calls.push_back("background_update_check"); },
      .disable_colors = [this] { calls.push_back("disable_colors"); },
      .enable_plain_output = [this] { calls.push_back("enable_plain_output"); },
      .init_debug_log =
          [this](bool enabled) {
            calls.push_back("init_debug_log");
            debug_log = enabled;
          },
  };
  runtime::LazyRuntime runtime{{.io_threads = 1, .blocking_threads = 1}};
  output::RecordingTerminal terminal;
  // Declared after `runtime` and `terminal` because members are initialised in declaration order
  // and this one is built from both.
  commands::CommandContext context{.runtime = runtime, .terminal = terminal};
};

TEST_F(Dispatch, StartUpStepsRunInOrderBeforeTheOneHandler) {
  dispatch_line("--no-color --plain --debug whoami");
  // The background update comes after the debug log opens: its progress is written there.
  EXPECT_THAT(calls, ElementsAre("disable_colors", "enable_plain_output", "init_debug_log", "background_update_check",
                                 "run whoami"));
  EXPECT_EQ(debug_log, true);
  EXPECT_EQ(debug_in_context, true);

  // Only the call list is reset. Both debug values still hold true from the first line, so the
  // false expected below must come from the second dispatch.
  calls.clear();
  dispatch_line("auth status");
  EXPECT_THAT(calls, ElementsAre("init_debug_log", "background_update_check", "run auth status"));
  EXPECT_EQ(debug_log, false);
  EXPECT_EQ(debug_in_context, false);
}

TEST_F(Dispatch, TheBackgroundUpdateCheckSkipsTheSessionLaunchersUpdateAndTheHookCommand) {
  // The second element is the command path alone: flags and arguments such as `--check` or
  // `--event Stop` do not appear in it.
  const std::vector<std::pair<std::string, std::string>> skipped = {
      {"update", "run update"},
      {"update --check", "run update"},
      {"--debug update --yes", "run update"},
      {"code", "run code"},
      {"--debug code", "run code"},
      {"code --status", "run code"},
      {"sidecar", "run sidecar"},
      {"sidecar stop", "run sidecar"},
      {"sidecar status", "run sidecar"},
      {"internal hook-handler --event Stop", "run internal hook-handler"}};
  for (const auto& [line, run] : skipped) {
    calls.clear();
    dispatch_line(line);
    EXPECT_FALSE(update_check_started()) << line;
    // The handler has to be the last call, whatever start-up steps came before it.
    EXPECT_EQ(calls.back(), run) << line;
  }
  for (const std::string line :
       {"", "whoami", "mcp serve", "internal test-harness --fixture f --output o", "completions bash", "init"}) {
    calls.clear();
    dispatch_line(line);
    EXPECT_TRUE(update_check_started()) << line;
  }
}

TEST_F(Dispatch, AHandlersErrorComesBackUnchanged) {
  commands::ProgramLine line = parsed("init");
  // Overwrites the recording handler that parsed() put in.
  line.invocation.run = [](commands::CommandContext&) { throw AppError::restart_after_init(); };
  try {
    dispatch(line, steps, context);
    // Reached only if dispatch() returns normally. An exception of another type would pass the
    // catch below and be reported by GoogleTest as a failure.
    FAIL() << "the error was swallowed";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppError::Kind::RestartAfterInit));
  }
}

}  // namespace
}  // namespace vantrel::main
