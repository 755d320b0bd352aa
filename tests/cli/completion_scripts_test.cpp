/*
 * Checks the completion scripts generated from a sample CLI11 command tree. SampleTree builds the
 * tree and turns it into a CompletionCommand, which the model test inspects directly and the
 * renderers turn into script text. Bash, zsh, fish and elvish then parse that script and answer
 * sample command lines, while the PowerShell script is examined only as text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

#include "cli/completion/command_model.hpp"
#include "cli/completion/scripts.hpp"
#include "cli/completion_shells.hpp"

namespace vantrel::cli::completion {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using vantrel::testing::CompletionCase;
using vantrel::testing::expect_offers;
using vantrel::testing::powershell_candidates;
using vantrel::testing::powershell_structure_problem;
using vantrel::testing::Shell;
using vantrel::testing::ShellSandbox;

// A small tree shaped like the program's own: global switches, families with subcommands, an
// option with a value, a choice option, a choice positional, a hidden family and help texts that
// need quoting in every shell.
struct SampleTree {
  CLI::App root{"sample", "vantrel"};
  // Keyed by the address of the option, which stays valid because the CLI::App owns its options
  // for as long as the tree lives.
  std::map<const CLI::Option*, std::vector<std::string>> choices;
  // The options share this one string and the flags one bool, since the tree is only described
  // here and no command line is parsed into it.
  std::string text;
  bool flag = false;

  SampleTree() {
    root.add_flag("--plain", flag, "Use ASCII-only output (no unicode symbols)");
    root.add_flag("--debug", flag, "Enable debug logging to .vantrel/debug.log");
    // The apostrophe, brackets, colon and double quotes each mean something in at least one script
    // syntax; for instance, zsh completion specs use brackets and colons as delimiters.
    auto* sessions = root.add_subcommand("sessions", "Your team's [recorded] sessions: list, show & \"more\"");
    auto* list = sessions->add_subcommand("list", "List sessions");
    list->add_option("-o,--org", text, "Organization slug")->type_name("ORG");
    list->add_flag("--json", flag, "Output as JSON");
    auto* show = sessions->add_subcommand("show", "Show one session");
    show->add_option("<ID>", text, "Session id or prefix")->required();
    // Left unquoted, the backticks would start a command substitution in bash.
    root.add_subcommand("sidecar", "Run the observer `without` a TUI");

    auto* resources = root.add_subcommand("resources", "Resources");
    auto* type = resources->add_subcommand("list", "List resources")
                     ->add_option("-t,--type", text, "Filter by type")
                     ->type_name("TYPE");
    choices[type] = {"agent", "skill", "command"};

    auto* completions = root.add_subcommand("completions", "Generate shell completions");
    choices[completions->add_option("<SHELL>", text, "Shell to generate completions for")->required()] = {
        "bash", "elvish", "fish", "powershell", "zsh"};

    // An empty group name hides the family from CLI11's help, but its commands must still be
    // completed.
    auto* internal = root.add_subcommand("internal", "Internal commands used by hooks")->group("");
    auto* hook = internal->add_subcommand("hook-handler", "Handle all Claude Code hook events (unified handler)");
    hook->add_option("--event", text, "Hook event type")->type_name("EVENT")->required();
    hook->add_option("--port", text, "Port for hook server in main process")->type_name("PORT");
  }

  CompletionCommand describe() const {
    // The callback supplies the fixed values of an option. The span points into the choices map,
    // so it is valid only while this tree exists; an empty span means the option has no fixed
    // list.
    return describe_for_completion(root, "vantrel", [this](const CLI::Option& option) -> std::span<const std::string> {
      const auto found = choices.find(&option);
      if (found == choices.end()) return {};
      return found->second;
    });
  }
};

// Shell has no PowerShell enumerator, so render_powershell is called directly by its own test.
std::string render(Shell shell, const CompletionCommand& root) {
  switch (shell) {
    case Shell::Bash:
      return render_bash(root);
    case Shell::Zsh:
      return render_zsh(root);
    case Shell::Fish:
      return render_fish(root);
    case Shell::Elvish:
      return render_elvish(root);
  }
  return {};
}

TEST(CompletionModel, DescribesEveryCommandOptionAndValueHiddenOnesIncluded) {
  // The temporary tree is destroyed at the end of this statement, so the description must not
  // refer back to the tree's strings or choices.
  const CompletionCommand root = SampleTree().describe();
  EXPECT_EQ(root.name, "vantrel");
  // Only the last word of each path is kept, which is enough to show that the walk reaches a
  // command nested in the hidden family.
  std::vector<std::string> paths;
  for_each_command(
      root, [&](const CompletionCommand&, const std::vector<std::string>& path) { paths.push_back(path.back()); });
  EXPECT_THAT(paths, Contains("hook-handler"));

  // Indexes follow the order of registration in SampleTree: sessions is 0 and its list is 0.
  // Inserting a command earlier in the tree shifts these lookups.
  const CompletionCommand& list = root.subcommands.at(0).subcommands.at(0);
  ASSERT_EQ(list.options.size(), 3u);  // CLI11's help flag, --org, --json
  EXPECT_EQ(list.options[1].value, ValueKind::Required);
  EXPECT_EQ(list.options[1].value_name, "ORG");
  EXPECT_THAT(list.options[1].spellings(), ElementsAre("-o", "--org"));
  EXPECT_EQ(list.options[2].value, ValueKind::None);
  EXPECT_THAT(list.value_taking_spellings(), ElementsAre("-o", "--org"));

  // Index 3 is completions, after sessions, sidecar and resources.
  const CompletionCommand& completions = root.subcommands.at(3);
  ASSERT_EQ(completions.positionals.size(), 1u);
  EXPECT_EQ(completions.positionals[0].name, "SHELL");
  EXPECT_TRUE(completions.positionals[0].required);
  EXPECT_THAT(completions.candidate_words(), Contains("powershell"));
}

class ShellCompletion : public ::testing::TestWithParam<Shell> {};

TEST_P(ShellCompletion, TheScriptIsValidForTheShell) {
  ShellSandbox sandbox;
  // The shell parses the script without running it. If the shell is not installed, sh reports a
  // nonzero status, so the test fails and is not skipped.
  const auto checked = check_syntax(GetParam(), sandbox, render(GetParam(), SampleTree().describe()));
  EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST_P(ShellCompletion, OffersWhatTheCommandTreeAllowsAtEachPosition) {
  // Each case holds a line, the words that must be offered and the words that must not. A trailing
  // space asks for a new word, so "vantrel completions " lists the shells, while "vantrel s"
  // filters by prefix and must leave out resources.
  const std::vector<CompletionCase> cases = {
      {"vantrel ses", {"sessions"}, {"sidecar", "list"}},
      {"vantrel s", {"sessions", "sidecar"}, {"resources"}},
      {"vantrel internal hook", {"hook-handler"}, {}},
      {"vantrel --plain sessions ", {"list", "show"}, {"sessions"}},
      {"vantrel sessions list --", {"--org", "--json"}, {"--event"}},
      {"vantrel resources list --type ", {"agent", "skill", "command"}, {"--type", "list"}},
      // The value of --org is not a command word: "sessions" after it leaves us in `list`.
      {"vantrel sessions list --org sessions --j", {"--json"}, {}},
      {"vantrel completions ", {"bash", "zsh", "powershell"}, {"sessions"}},
  };
  ShellSandbox sandbox;
  expect_offers(GetParam(), sandbox, render(GetParam(), SampleTree().describe()), cases);
}

TEST(PowershellCompletion, TheScriptIsWellFormedAndListsEveryPosition) {
  const std::string script = render_powershell(SampleTree().describe());
  EXPECT_EQ(powershell_structure_problem(script), "");
  EXPECT_NE(script.find("Register-ArgumentCompleter -Native -CommandName 'vantrel' -ScriptBlock {"), std::string::npos);
  EXPECT_NE(powershell_candidates(script, "vantrel").find("[CompletionResult]::new('sessions', 'sessions'"),
            std::string::npos);
  // PowerShell writes an apostrophe inside a single-quoted string as two, while double quotes stay
  // as they are.
  EXPECT_NE(powershell_candidates(script, "vantrel").find("'Your team''s [recorded] sessions: list, show & \"more\"'"),
            std::string::npos);
  EXPECT_NE(powershell_candidates(script, "vantrel internal").find("'hook-handler'"), std::string::npos);
  EXPECT_NE(powershell_candidates(script, "vantrel completions").find("'powershell'"), std::string::npos);
  EXPECT_NE(script.find("'vantrel resources list --type' = @('agent', 'skill', 'command')"), std::string::npos);
  // The short spelling needs its own entry to be recognised as taking a value when typed instead
  // of --org.
  EXPECT_NE(script.find("'vantrel sessions list -o' = $true"), std::string::npos);

  // Here the closing brace meets the still open parenthesis. In the next input the doubled quote
  // counts as a character of the string, which therefore never ends.
  EXPECT_NE(powershell_structure_problem("@{ 'a' = @( 'b' }"), "");  // the checker itself catches faults
  EXPECT_NE(powershell_structure_problem("'it''s"), "");
}

// Runs both parameterised tests once per listed shell, with the shell's name as the test name
// suffix. A new Shell enumerator is not tested until it is added to this list.
INSTANTIATE_TEST_SUITE_P(Shells, ShellCompletion,
                         ::testing::Values(Shell::Bash, Shell::Zsh, Shell::Fish, Shell::Elvish),
                         [](const auto& info) { return std::string(vantrel::testing::shell_name(info.param)); });

}  // namespace
}  // namespace vantrel::cli::completion
