// The launch handler receives `sidecar` as a `Code` record.

#include <gtest/gtest.h>

#include <sstream>
#include <variant>

#include "commands/code/code.hpp"
#include "commands/program/program.hpp"
#include "output/terminal.hpp"
#include "runtime/lazy_runtime.hpp"

namespace vantrel::commands::code {
namespace {

// The tests build a `Sidecar` from these flags and compare `code.launch` with a second call's
// result, so a flag lost in the conversion makes the two unequal.
CodeLaunchArgs some_launch_flags() {
  CodeLaunchArgs launch;
  launch.verbose = true;
  launch.resume = std::optional<std::string>{};
  launch.repo_id = "repo";
  return launch;
}

// The whole record is compared, so fields that `expected` leaves alone must still hold their
// defaults: a stray stop or status flag would fail here too.
TEST(CodeForSidecar, BareSidecarIsANativeLaunchWithItsOwnFlags) {
  const Code code = code_for_sidecar(Sidecar{std::nullopt, some_launch_flags()});
  Code expected;
  expected.output_format = "";
  expected.timeout = 0;
  expected.no_tui = true;
  expected.launch = some_launch_flags();
  EXPECT_EQ(code, expected);
}

TEST(CodeForSidecar, StopCarriesItsControlFields) {
  // The fields are positional: 42 in the middle comes out as `sidecar_claude_pid`, and the flags
  // around it as `sidecar_all` and `sidecar_json`. Unlike a bare sidecar, a stop leaves `no_tui`
  // false.
  const Code code = code_for_sidecar(Sidecar{SidecarStop{true, 42, true}, some_launch_flags()});
  EXPECT_TRUE(code.sidecar_stop);
  EXPECT_FALSE(code.sidecar_status);
  EXPECT_FALSE(code.no_tui);
  EXPECT_TRUE(code.sidecar_all);
  EXPECT_EQ(code.sidecar_claude_pid, 42u);
  EXPECT_TRUE(code.sidecar_json);
  EXPECT_EQ(code.launch, some_launch_flags());
  EXPECT_EQ(code.output_format, "");
  EXPECT_EQ(code.timeout, 0u);
}

TEST(CodeForSidecar, StatusCarriesOnlyJson) {
  const Code code = code_for_sidecar(Sidecar{SidecarStatus{true}, CodeLaunchArgs{}});
  EXPECT_TRUE(code.sidecar_status);
  EXPECT_FALSE(code.sidecar_stop);
  EXPECT_TRUE(code.sidecar_json);
  EXPECT_FALSE(code.sidecar_all);
  EXPECT_EQ(code.sidecar_claude_pid, std::nullopt);
  EXPECT_FALSE(code.no_tui);
}

// `code` and `sidecar` parsed with a recording launch handler, then run.
class LaunchCommands : public ::testing::Test {
 protected:
  // Splits on whitespace, so no argument can hold a space. The invocation is run after this
  // function has returned and `handlers` is gone, so the commands must not keep a reference to it;
  // the lambda itself refers to the fixture, which lives on.
  Invocation parsed(const std::string& line) {
    std::vector<std::string> arguments{"vantrel"};
    std::istringstream words(line);
    for (std::string word; words >> word;) arguments.push_back(word);
    const CodeHandlers handlers{.launch = [this](const Code& code, CommandContext& context) {
      launched.push_back(code);
      debug.push_back(context.debug);
    }};
    ProgramParse parse = parse_commands(arguments, [&handlers](CLI::App& root, cli::TreeState& tree) {
      add_code_command(root, tree, handlers);
      add_sidecar_command(root, tree, handlers);
    });
    if (auto* line_parsed = std::get_if<ProgramLine>(&parse)) return line_parsed->invocation;
    // `FAIL()` would not compile here, since it returns without a value; the test is marked as
    // failed and gets an empty invocation instead.
    ADD_FAILURE() << "does not parse: " << line << "\n" << std::get<cli::ParseExit>(parse).text;
    return {};
  }

  // Parses and runs the line; the Code record the launch handler received.
  Code launch(const std::string& line, bool debug_flag = false) {
    Invocation invocation = parsed(line);
    context.debug = debug_flag;
    invocation.run(context);
    EXPECT_EQ(launched.size(), 1u) << line;
    // The fallback keeps `back()` off an empty vector. Clearing afterwards lets the count of one
    // hold for the next call; `debug` is not cleared and grows by one entry per handled launch.
    Code code = launched.empty() ? Code{} : launched.back();
    launched.clear();
    return code;
  }

  runtime::LazyRuntime runtime{{.io_threads = 1, .blocking_threads = 1}};
  output::RecordingTerminal terminal;
  CommandContext context{.runtime = runtime, .terminal = terminal};
  std::vector<Code> launched;
  std::vector<bool> debug;
};

TEST_F(LaunchCommands, BothCommandsLaunchASessionUnderTheirOwnPath) {
  for (const std::string line : {"code", "code --status", "sidecar", "sidecar stop", "sidecar status --json"}) {
    const Invocation invocation = parsed(line);
    EXPECT_TRUE(invocation.launches_session()) << line;
    // For `sidecar stop` the space is at index 7, giving `sidecar`; for `code`, `find` returns
    // npos and `substr` keeps the whole line.
    EXPECT_EQ(invocation.path, line.substr(0, line.find(' '))) << line;
  }
  EXPECT_NE(parsed("sidecar stop").record_as<Sidecar>(), nullptr);
  EXPECT_NE(parsed("code").record_as<Code>(), nullptr);
}

TEST_F(LaunchCommands, SidecarReachesTheLaunchHandlerAsTheCodeRecordItStandsFor) {
  Code stop;
  stop.output_format = "";
  stop.timeout = 0;
  stop.sidecar_stop = true;
  stop.sidecar_all = true;
  EXPECT_EQ(launch("sidecar stop --all"), stop);

  const Code status = launch("sidecar status --json", true);
  EXPECT_TRUE(status.sidecar_status);
  EXPECT_TRUE(status.sidecar_json);
  EXPECT_FALSE(status.sidecar_stop);
  EXPECT_FALSE(status.prompt);
  // One entry per launch so far, in order: false from the stop, true from the status. The launches
  // below would add more.
  EXPECT_EQ(debug, (std::vector<bool>{false, true}));

  // `code --status --json` carries the same control fields.
  const Code code = launch("code --status --json");
  EXPECT_EQ(code.sidecar_status, status.sidecar_status);
  EXPECT_EQ(code.sidecar_json, status.sidecar_json);

  const Code bare = launch("sidecar --sensitive");
  EXPECT_TRUE(bare.no_tui);
  EXPECT_EQ(bare.timeout, 0u);
  EXPECT_EQ(bare.output_format, "");
  EXPECT_TRUE(bare.launch.sensitive);
}

}  // namespace
}  // namespace vantrel::commands::code
