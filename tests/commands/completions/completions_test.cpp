// The program's own tree, as `vantrel completions <SHELL>` writes it.

#include "commands/completions/completions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/completion_shells.hpp"
#include "command_rig.hpp"
#include "errors/app_error.hpp"

namespace vantrel::commands::completions {
namespace {

using cli::CompletionShell;
using vantrel::testing::CompletionCase;
using vantrel::testing::Shell;
using vantrel::testing::ShellSandbox;

// The script `vantrel completions <SHELL>` writes.
std::string program_script(CompletionShell shell) {
  testing::CommandRig rig;
  run_completions(Completions{shell}, rig.context, build_program);
  return rig.terminal.written;
}

CompletionShell program_shell(Shell shell) {
  switch (shell) {
    case Shell::Bash:
      return CompletionShell::Bash;
    case Shell::Zsh:
      return CompletionShell::Zsh;
    case Shell::Fish:
      return CompletionShell::Fish;
    case Shell::Elvish:
      return CompletionShell::Elvish;
  }
  return CompletionShell::Bash;
}

class ProgramCompletion : public ::testing::TestWithParam<Shell> {};

TEST_P(ProgramCompletion, TheWholeTreeCompletesHiddenCommandsIncluded) {
  const std::string script = program_script(program_shell(GetParam()));
  ShellSandbox sandbox;
  const auto checked = vantrel::testing::check_syntax(GetParam(), sandbox, script);
  ASSERT_EQ(checked.status, 0) << checked.output;

  const std::vector<CompletionCase> cases = {
      {"vantrel ses", {"sessions"}, {"sidecar", "setup"}},
      {"vantrel internal ", {"hook-handler"}, {}},
      {"vantrel internal hook", {"hook-handler"}, {"test-harness"}},
      {"vantrel --no-color sessions l", {"list"}, {"show"}},
      {"vantrel resources show x --type ", {"agent", "skill", "command", "tool", "workflow", "rule", "playbook"}, {}},
      {"vantrel completions ", {"bash", "elvish", "fish", "powershell", "zsh"}, {}},
      {"vantrel internal hook-handler --", {"--event", "--port", "--timeout"}, {"--fixture"}},
      {"vantrel code --re", {"--resume", "--repo-id"}, {}},
      // `help` completes what it can explain: command names, at any depth.
      {"vantrel help ", {"code", "sessions", "blueprint", "internal"}, {"help", "--json"}},
      {"vantrel help ses", {"sessions"}, {"sidecar"}},
      {"vantrel help sessions ", {"list", "show", "share", "report", "import"}, {"help"}},
      {"vantrel sessions help ", {"list", "import"}, {"sessions"}},
  };
  vantrel::testing::expect_offers(GetParam(), sandbox, script, cases);
}

TEST(ProgramCompletion, ThePowershellScriptCoversTheWholeTree) {
  const std::string script = program_script(CompletionShell::Powershell);
  EXPECT_EQ(vantrel::testing::powershell_structure_problem(script), "");
  EXPECT_NE(vantrel::testing::powershell_candidates(script, "vantrel").find("'sessions'"), std::string::npos);
  EXPECT_NE(vantrel::testing::powershell_candidates(script, "vantrel internal").find("'hook-handler'"),
            std::string::npos);
  EXPECT_NE(vantrel::testing::powershell_candidates(script, "vantrel internal").find("'test-harness'"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Shells, ProgramCompletion,
                         ::testing::Values(Shell::Bash, Shell::Zsh, Shell::Fish, Shell::Elvish),
                         [](const auto& info) { return std::string(vantrel::testing::shell_name(info.param)); });

TEST(Completions, AStandardOutputThatCannotBeWrittenIsAnIoError) {
  testing::CommandRig rig;
  rig.terminal.write_failure = std::make_error_code(std::errc::bad_file_descriptor);
  try {
    run_completions(Completions{CompletionShell::Bash}, rig.context, build_program);
    FAIL() << "no error";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), AppError::Kind::Io);
    EXPECT_NE(error.message().find("failed to write the completion script to standard output"), std::string::npos)
        << error.message();
  }
}

}  // namespace
}  // namespace vantrel::commands::completions
