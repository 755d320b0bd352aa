#include "support/agent_rig.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "runtime/process.hpp"
#include "support/files.hpp"

namespace vantrel::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view fake_api_key = "sk-ant-api03-vantrel-test-rig-offline-key-0000000000";

}  // namespace

std::optional<fs::path> AgentRig::real_agent() {
  // npm installs the native binary of this platform as its own package; the package's bin entry
  // is only a placeholder until an install script (which the bootstrap never runs) replaces it.
  const fs::path binary = fs::path(VANTREL_AGENT_DIR) / "node_modules/@anthropic-ai/claude-code-linux-x64/claude";
  std::error_code error;
  if (fs::is_regular_file(binary, error) && ::access(binary.c_str(), X_OK) == 0) return binary;
  return std::nullopt;
}

fs::path AgentRig::fake_agent_dir() {
  return fs::path(VANTREL_FAKE_CLAUDE_DIR);
}

AgentRig::AgentRig(std::vector<ModelTurn> script, Agent agent) : model_(std::move(script)), home_("vantrel-agent") {
  program_ = agent == Agent::real ? real_agent() : std::optional<fs::path>(fake_agent_dir() / "claude");
  fs::create_directories(project());
  // The interactive mode's first-run state: onboarding done, the key approved, the folder trusted.
  nlohmann::json state = {
      {"hasCompletedOnboarding", true},
      {"theme", "dark"},
      {"lastOnboardingVersion", "2.1.346"},
      {"customApiKeyResponses",
       {{"approved", {std::string(fake_api_key.substr(fake_api_key.size() - 20))}},
        {"rejected", nlohmann::json::array()}}},
      {"bypassPermissionsModeAccepted", true},
      {"projects", {{project().string(), {{"hasTrustDialogAccepted", true}, {"hasCompletedProjectOnboarding", true}}}}},
  };
  write_file(home() / ".claude.json", state.dump());
}

std::vector<std::string> AgentRig::environment() const {
  std::map<std::string, std::string> env = {
      {"PATH", fake_agent_dir().string() + ":/usr/local/bin:/usr/bin:/bin"},
      {"HOME", home().string()},
      {"ANTHROPIC_BASE_URL", model_.url()},
      {"ANTHROPIC_API_KEY", std::string(fake_api_key)},
      {"DISABLE_AUTOUPDATER", "1"},
      {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
      {"DISABLE_TELEMETRY", "1"},
      {"DISABLE_ERROR_REPORTING", "1"},
  };
  for (const auto& [name, value] : extra_env_) env[name] = value;
  std::vector<std::string> words;
  for (const auto& [name, value] : env) words.push_back(name + "=" + value);
  return words;
}

AgentRun AgentRig::run(const std::vector<std::string>& args, const std::optional<std::string>& input,
                       std::chrono::seconds timeout) const {
  AgentRun outcome;
  if (!program_) {
    outcome.stderr_text = "the agent is not installed";
    return outcome;
  }
  // env -i: the run sees only the rig's environment, never the developer's keys or proxies.
  std::vector<std::string> words = {"-i"};
  for (std::string& word : environment()) words.push_back(std::move(word));
  words.push_back(program_->string());
  words.insert(words.end(), args.begin(), args.end());
  runtime::ProcessResult result =
      runtime::run_process("/usr/bin/env", words,
                           {.cwd = project(),
                            .stdin_data = input,
                            .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout)});
  outcome.exit_code = result.exit_code.value_or(-1);
  outcome.timed_out = result.timed_out;
  outcome.stdout_text = std::move(result.stdout_text);
  outcome.stderr_text = std::move(result.stderr_text);
  return outcome;
}

}  // namespace vantrel::testing
