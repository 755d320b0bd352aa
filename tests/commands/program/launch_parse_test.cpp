// `code` and `sidecar`: the launch flags with their relations, the headless and control flags.

#include <cstdlib>

#include "parse_cases.hpp"

namespace vantrel::commands::testing {
namespace {

const std::string kCode = "/command/code/";
const std::string kLaunch = "/command/code/launch/";
const std::string kSidecar = "/command/sidecar/";

// VANTREL_REPOSITORY_ID is bound to --repo-id; every test here controls it.
class LaunchParse : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("VANTREL_REPOSITORY_ID"); }
  void TearDown() override { unsetenv("VANTREL_REPOSITORY_ID"); }
};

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

TEST_F(LaunchParse, LaunchFlagRelationsAreEnforced) {
  expect_refused({
      {"code -c -r", "--continue-session excludes --resume"},
      {"code -c -r abc", "excludes"},
      {"code --fork-session", "--fork-session requires --resume"},
      {"code --llm-gateway-port 8080", "--llm-gateway-port requires --llm-gateway"},
      {"code --llm-gateway --llm-gateway-port 65536", "65536 is not in 0..=65535"},
      {"code --llm-gateway --llm-gateway-port -1", "'-1' is not a whole number"},
      {"code --llm-gateway --llm-gateway-port abc", "not a whole number"},
      {"code --llm-gateway --llm-gateway-port", "--llm-gateway-port"},
      {"code --repo-id", "--repo-id"},
      {"code -v -v", "--verbose"},
      {"code -r a -r b", "--resume"},
      {"code --verbose=true", "verbose"},
      {"code --chrome=yes", "chrome"},
  });
  expect_accepted({
      {"code --llm-gateway --llm-gateway-port 0", {{kLaunch + "llm_gateway", true}, {kLaunch + "llm_gateway_port", 0}}},
      {"code --llm-gateway --llm-gateway-port 65535", {{kLaunch + "llm_gateway_port", 65535}}},
      {"code --llm-gateway --llm-gateway-port 08080", {{kLaunch + "llm_gateway_port", 8080}}},
  });
}

TEST_F(LaunchParse, RepositoryIdComesFromTheOptionOrTheEnvironment) {
  setenv("VANTREL_REPOSITORY_ID", "from-env", 1);
  expect_accepted({
      {"code", {{kLaunch + "repo_id", "from-env"}}},
      {"code --repo-id from-cli", {{kLaunch + "repo_id", "from-cli"}}},
      {"sidecar", {{kSidecar + "launch/repo_id", "from-env"}}},
  });
}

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
  expect_refused({
      {"code --timeout 60", "--timeout requires --prompt"},
      {"code --output-format json", "--output-format requires --prompt"},
      {"code -q", "--quiet requires --prompt"},
      {"code -p x --output-format JSON", "invalid value 'JSON' [possible values: text, json, stream-json]"},
      {"code -p x --output-format xml", "possible values"},
      {"code -p x --timeout 18446744073709551616", "is not in 0..=18446744073709551615"},
      {"code -p x --timeout 1e3", "not a whole number"},
      {"code -p x --no-tui", "excludes"},
  });
}

TEST_F(LaunchParse, ControlFlagsStopOrReportInsteadOfLaunching) {
  expect_accepted({
      {"code --stop", {{kCode + "sidecar_stop", true}}},
      {"code --status -v --resume", {{kCode + "sidecar_status", true}, {kLaunch + "verbose", true}}},
      {"code --stop --json", {{kCode + "sidecar_json", true}}},
      {"code --status --json", {{kCode + "sidecar_json", true}}},
      {"code --stop --all", {{kCode + "sidecar_all", true}}},
      {"code --stop --claude-pid 4294967295", {{kCode + "sidecar_claude_pid", 4294967295U}}},
  });
  expect_refused({
      {"code --stop --status", "excludes"},
      {"code --stop -p x", "excludes"},
      {"code --status --no-tui", "excludes"},
      {"code --stop --sensitive", "excludes"},
      {"code --status --sensitive", "excludes"},
      {"code --json", "--json requires --stop or --status"},
      {"code --all", "--all requires --stop"},
      {"code --claude-pid 5", "--claude-pid requires --stop"},
      {"code --status --all", "--all requires --stop"},
      {"code --stop --all --claude-pid 5", "excludes"},
      {"code --stop --claude-pid 4294967296", "is not in 0..=4294967295"},
  });
}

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
  expect_refused({
      {"sidecar --prompt x", "--prompt"},
      {"sidecar --no-tui", "--no-tui"},
      {"sidecar --stop", "--stop"},
      {"sidecar stop -v", "-v"},
      {"sidecar stop --all --claude-pid 3", "excludes"},
      {"sidecar stop --claude-pid", "--claude-pid"},
      {"sidecar status --all", "--all"},
      {"sidecar bogus", "bogus"},
  });
}

}  // namespace
}  // namespace vantrel::commands::testing
