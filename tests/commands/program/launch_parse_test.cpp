// `code` and `sidecar`: the launch flags with their relations, the headless and control flags.

#include <cstdlib>

#include "parse_cases.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// These prefixes end in a slash, so a field name is appended directly. The launch flags sit in a
// `launch` object of their own under both commands.
const std::string kCode = "/command/code/";
const std::string kLaunch = "/command/code/launch/";
const std::string kSidecar = "/command/sidecar/";

// VANTREL_REPOSITORY_ID is bound to --repo-id; every test here controls it.
class LaunchParse : public ::testing::Test {
 protected:
  // The environment belongs to the whole process. Clearing it first keeps a value from the
  // developer's shell out of the cases that expect a null `repo_id`; clearing it afterwards keeps
  // a value set by one test out of the next.
  void SetUp() override { unsetenv("VANTREL_REPOSITORY_ID"); }
  void TearDown() override { unsetenv("VANTREL_REPOSITORY_ID"); }
};

// The timeout and output format have values here although typing either option requires
// `--prompt`: a default does not count as given, so a bare `code` breaks no relation.
TEST_F(LaunchParse, CodeAloneHasTheDefaultsAndNothingGiven) {
  expect_accepted({{"code",
                    {{kCode + "prompt", nullptr},
                     {kCode + "output_format", "text"},
                     {kCode + "timeout", 300},
                     {kCode + "quiet", false},
                     {kCode + "no_tui", false},
                     {kCode + "sidecar_stop", false},
                     {kCode + "sidecar_claude_pid", nullptr},
                     {kLaunch + "resume", nullptr},
                     {kLaunch + "repo_id", nullptr},
                     {kLaunch + "llm_gateway_port", nullptr},
                     {kLaunch + "verbose", false}}}});
}

// `resume` has three states: null when the option is absent, an empty array when it stands without
// a value, and an array of one string when it has one. `-r ''` is the third state, with an empty
// string. In `-r -v` the second word is read as its own switch and not as the session.
TEST_F(LaunchParse, ResumeTakesAnOptionalValue) {
  expect_accepted({
      {"code -r", {{kLaunch + "resume", Json::array()}}},
      {"code -r abc", {{kLaunch + "resume", {"abc"}}}},
      {"code --resume=abc", {{kLaunch + "resume", {"abc"}}}},
      {"code --resume abc", {{kLaunch + "resume", {"abc"}}}},
      {"code -r -v", {{kLaunch + "resume", Json::array()}, {kLaunch + "verbose", true}}},
      {"code -r ''", {{kLaunch + "resume", {""}}}},
      {"code -c", {{kLaunch + "continue_session", true}, {kLaunch + "resume", nullptr}}},
      {"code --fork-session -r", {{kLaunch + "fork_session", true}, {kLaunch + "resume", Json::array()}}},
      {"code -r abc --fork-session", {{kLaunch + "fork_session", true}, {kLaunch + "resume", {"abc"}}}},
      // A subcommand name is not taken as the value.
      {"sidecar -r stop", {{kSidecar + "launch/resume", Json::array()}, {kSidecar + "command/stop/all", false}}},
  });
}

// The messages pin how options are displayed, value placeholder included: `[<RESUME>]` in brackets
// marks an optional value, `<PORT>` a required one. `--fork-session` needs `--resume`, and
// resuming excludes continuing, with or without a value.
TEST_F(LaunchParse, LaunchFlagRelationsAreEnforced) {
  expect_refused({
      {"code -c -r", "the argument '--continue-session' cannot be used with '--resume [<RESUME>]'"},
      {"code -c -r abc", "cannot be used with"},
      {"code --fork-session", "the argument '--fork-session' requires '--resume [<RESUME>]'"},
      {"code --llm-gateway-port 8080", "the argument '--llm-gateway-port <PORT>' requires '--llm-gateway'"},
      {"code --llm-gateway --llm-gateway-port 65536", "65536 is not in 0..=65535"},
      {"code --llm-gateway --llm-gateway-port -1",
       "invalid value '-1' for '--llm-gateway-port <PORT>': not a whole number"},
      {"code --llm-gateway --llm-gateway-port abc", "not a whole number"},
      {"code --llm-gateway --llm-gateway-port", "--llm-gateway-port"},
      {"code --repo-id", "--repo-id"},
      {"code -v -v", "--verbose"},
      {"code -r a -r b", "--resume"},
      {"code --verbose=true", "verbose"},
      {"code --chrome=yes", "chrome"},
  });
  // Both ends of the port range are accepted. A leading zero does not select octal: `08080` gives
  // 8080.
  expect_accepted({
      {"code --llm-gateway --llm-gateway-port 0", {{kLaunch + "llm_gateway", true}, {kLaunch + "llm_gateway_port", 0}}},
      {"code --llm-gateway --llm-gateway-port 65535", {{kLaunch + "llm_gateway_port", 65535}}},
      {"code --llm-gateway --llm-gateway-port 08080", {{kLaunch + "llm_gateway_port", 8080}}},
  });
}

// The option wins over the variable, and the variable serves `code` and `sidecar` alike.
TEST_F(LaunchParse, RepositoryIdComesFromTheOptionOrTheEnvironment) {
  // Must run before the table, since each case parses its line afresh; the last argument, 1,
  // replaces a value already set.
  setenv("VANTREL_REPOSITORY_ID", "from-env", 1);
  expect_accepted({
      {"code", {{kLaunch + "repo_id", "from-env"}}},
      {"code --repo-id from-cli", {{kLaunch + "repo_id", "from-cli"}}},
      {"sidecar", {{kSidecar + "launch/repo_id", "from-env"}}},
  });
}

// `--no-tui` is the exception among these flags: it stands without a prompt and is refused
// together with one. The largest timeout, 2^64 - 1, needs the ULL suffix because it does not fit a
// signed 64-bit literal.
TEST_F(LaunchParse, HeadlessOptionsNeedAPrompt) {
  expect_accepted({
      {"code -p 'fix it' --output-format json --timeout 60 -q",
       {{kCode + "prompt", "fix it"},
        {kCode + "output_format", "json"},
        {kCode + "timeout", 60},
        {kCode + "quiet", true}}},
      {"code -p x --output-format stream-json", {{kCode + "output_format", "stream-json"}}},
      {"code -p x --timeout 18446744073709551615", {{kCode + "timeout", 18446744073709551615ULL}}},
      {"code --no-tui", {{kCode + "no_tui", true}}},
  });
  // Formats match by exact case, so `JSON` is refused although `json` is valid. `1e3` is not
  // accepted as a way to write 1000, and 2^64 fails on range instead of wrapping to 0.
  expect_refused({
      {"code --timeout 60", "the argument '--timeout <TIMEOUT>' requires '--prompt <PROMPT>'"},
      {"code --output-format json", "the argument '--output-format <OUTPUT_FORMAT>' requires '--prompt <PROMPT>'"},
      {"code -q", "the argument '--quiet' requires '--prompt <PROMPT>'"},
      {"code -p x --output-format JSON",
       "invalid value 'JSON' for '--output-format <OUTPUT_FORMAT>'\n  [possible values: text, json, stream-json]"},
      {"code -p x --output-format xml", "possible values"},
      {"code -p x --timeout 18446744073709551616", "is not in 0..=18446744073709551615"},
      {"code -p x --timeout 1e3", "not a whole number"},
      {"code -p x --no-tui", "cannot be used with"},
  });
}

// `--json` goes with `--stop` or `--status`, while `--all` and `--claude-pid` need `--stop`.
// Launch flags such as `-v` and `--resume` are still accepted beside `--status`. The process id
// goes up to 4294967295, the largest unsigned 32-bit number.
TEST_F(LaunchParse, ControlFlagsStopOrReportInsteadOfLaunching) {
  expect_accepted({
      {"code --stop", {{kCode + "sidecar_stop", true}}},
      {"code --status -v --resume", {{kCode + "sidecar_status", true}, {kLaunch + "verbose", true}}},
      {"code --stop --json", {{kCode + "sidecar_json", true}}},
      {"code --status --json", {{kCode + "sidecar_json", true}}},
      {"code --stop --all", {{kCode + "sidecar_all", true}}},
      {"code --stop --claude-pid 4294967295", {{kCode + "sidecar_claude_pid", 4294967295U}}},
  });
  // Stopping and reporting exclude each other, and either one excludes `--sensitive`. `--all` and
  // `--claude-pid` are two ways to choose what to stop, so they cannot be combined even though
  // each is valid with `--stop`.
  expect_refused({
      {"code --stop --status", "cannot be used with"},
      {"code --stop -p x", "cannot be used with"},
      {"code --status --no-tui", "cannot be used with"},
      {"code --stop --sensitive", "cannot be used with"},
      {"code --status --sensitive", "cannot be used with"},
      {"code --json", "the argument '--json' requires '--stop' or '--status'"},
      {"code --all", "the argument '--all' requires '--stop'"},
      {"code --claude-pid 5", "the argument '--claude-pid <PID>' requires '--stop'"},
      {"code --status --all", "the argument '--all' requires '--stop'"},
      {"code --stop --all --claude-pid 5", "cannot be used with"},
      {"code --stop --claude-pid 4294967296", "is not in 0..=4294967295"},
  });
}

// Position decides who owns a flag: `sidecar -v stop` sets the launch flag, while `sidecar stop
// -v` is refused because `stop` does not know it. Without a subcommand, `command` is null.
TEST_F(LaunchParse, SidecarTakesTheLaunchFlagsBeforeItsSubcommand) {
  expect_accepted({
      {"sidecar",
       {{kSidecar + "command", nullptr}, {kSidecar + "launch/verbose", false}, {kSidecar + "launch/resume", nullptr}}},
      {"sidecar -v stop --all", {{kSidecar + "launch/verbose", true}, {kSidecar + "command/stop/all", true}}},
      {"sidecar stop", {{kSidecar + "command/stop", {{"all", false}, {"claude_pid", nullptr}, {"json", false}}}}},
      {"sidecar stop --claude-pid 77 --json",
       {{kSidecar + "command/stop/claude_pid", 77}, {kSidecar + "command/stop/json", true}}},
      {"sidecar status --json", {{kSidecar + "command/status/json", true}}},
      {"sidecar --llm-gateway --llm-gateway-port 9000 -y",
       {{kSidecar + "launch/llm_gateway_port", 9000}, {kSidecar + "launch/yes", true}}},
  });
  // What `code` expresses with `--stop` is a subcommand here, so the flag form is refused, as are
  // the headless options. The rule that `--all` excludes `--claude-pid` holds for this form too.
  expect_refused({
      {"sidecar --prompt x", "--prompt"},
      {"sidecar --no-tui", "--no-tui"},
      {"sidecar --stop", "--stop"},
      {"sidecar stop -v", "-v"},
      {"sidecar stop --all --claude-pid 3", "cannot be used with"},
      {"sidecar stop --claude-pid", "--claude-pid"},
      {"sidecar status --all", "--all"},
      {"sidecar bogus", "bogus"},
  });
}

}  // namespace
}  // namespace vantrel::commands::testing
