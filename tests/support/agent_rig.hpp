#pragma once
// The agent rig: runs the agent program `claude` offline for tests, against the fake model API.
//
//   vantrel::testing::AgentRig rig({ModelTurn::say("hello back")});
//   if (!rig.available()) GTEST_SKIP() << "agent not installed (scripts/bootstrap)";
//   AgentRun run = rig.run({"-p", "say hi", "--settings", settings_path});
//   EXPECT_EQ(run.exit_code, 0);
//   EXPECT_EQ(run.stdout_text, "hello back\n");
//
// The program is the real agent pinned in tests/support/node (installed by scripts/bootstrap:
// @anthropic-ai/claude-code, its native binary), or with `AgentRig::Agent::fake` the scripted
// fake in tests/support/fake_claude. Each run gets a clean environment: only PATH, a private HOME
// (prepared so that the interactive mode starts without its first-run questions), the working
// directory `project()`, ANTHROPIC_BASE_URL at the rig's fake model API, a fake
// ANTHROPIC_API_KEY, DISABLE_AUTOUPDATER=1, CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1, and what
// the test adds with `set_env`. Nothing is sent to any host but 127.0.0.1.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_model_api.hpp"
#include "support/temp_env.hpp"

namespace vantrel::testing {

struct AgentRun {
  int exit_code = -1;  // -1 when the program was killed or could not start
  bool timed_out = false;
  std::string stdout_text;
  std::string stderr_text;
};

class AgentRig {
 public:
  enum class Agent { real, fake };

  explicit AgentRig(std::vector<ModelTurn> script = {}, Agent agent = Agent::real);

  // The pinned real agent's executable (none when the rig's npm tree is not installed).
  static std::optional<std::filesystem::path> real_agent();
  // The directory of the scripted fake `claude` (put first on PATH to stand in for the agent).
  static std::filesystem::path fake_agent_dir();

  bool available() const { return program_.has_value(); }
  const std::filesystem::path& program() const { return *program_; }
  FakeModelApi& model() { return model_; }
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path project() const { return home_.path() / "proj"; }

  void set_env(const std::string& name, const std::string& value) { extra_env_[name] = value; }
  // The environment of a run, as NAME=VALUE words.
  std::vector<std::string> environment() const;

  AgentRun run(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt,
               std::chrono::seconds timeout = std::chrono::seconds(120)) const;

 private:
  FakeModelApi model_;
  TempDir home_;
  std::optional<std::filesystem::path> program_;
  std::map<std::string, std::string> extra_env_;
};

}  // namespace vantrel::testing
