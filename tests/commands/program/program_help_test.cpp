// Help output and the tree as the completion generator walks it.

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "parse_cases.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// An empty line asks for the help of the program itself. If the line parses instead of exiting
// there is no "exit" key, so the default -1 fails the expectation and the result is an empty text,
// not an exception.
std::string help_of(const std::string& line) {
  const Json parsed = parse_to_json(line + " --help");
  EXPECT_EQ(parsed.value("exit", -1), 0) << line;
  return parsed.value("text", "");
}

// An empty path gives the root. The reference points into the tree, so the tree must outlive it.
// CLI11 throws for a name it does not find, which fails the test that asked.
const CLI::App& command_at(const cli::CommandTree& tree, const std::vector<std::string>& path) {
  const CLI::App* command = &tree.root();
  for (const std::string& name : path) command = command->get_subcommand(name);
  return *command;
}

// Positions of `needles` in `text`, in order; -1 for a missing one.
std::vector<long> positions(const std::string& text, const std::vector<std::string>& needles) {
  std::vector<long> found;
  for (const std::string& needle : needles) {
    // Each search starts at the beginning of the text, not after the previous hit, so the result
    // shows the real order and callers must compare neighbours themselves.
    const auto at = text.find(needle);
    found.push_back(at == std::string::npos ? -1 : static_cast<long>(at));
  }
  return found;
}

TEST(Help, TopLevelListsTheCommandsInOrderWithoutInternal) {
  const std::string help = help_of("");
  std::vector<std::string> rows;
  for (const char* name :
       {"code", "sidecar", "auth", "init", "update", "org", "project", "members", "resources", "playbooks", "sessions",
        "blueprint", "experiments", "whoami", "feedback", "completions", "lsp", "mcp", "help"}) {
    // The newline, the two spaces before and the space after tie the match to a row of the command
    // list, so that "org" is not found inside a description or a longer word.
    rows.push_back(std::string("\n  ") + name + " ");
  }
  const auto found = positions(help, rows);
  for (std::size_t i = 0; i < found.size(); ++i) {
    // A missing row has position -1 and is reported here by name, apart from a row that is present
    // but out of order.
    EXPECT_GE(found[i], 0) << rows[i];
    if (i > 0) {
      EXPECT_GT(found[i], found[i - 1]) << rows[i];
    }
  }
  EXPECT_EQ(help.find("internal"), std::string::npos);
  EXPECT_TRUE(help.starts_with("\nvantrel — the operating system for AI-assisted engineering\n")) << help;
  EXPECT_NE(help.find("Usage: vantrel [OPTIONS] [COMMAND]\n"), std::string::npos);
}

TEST(Help, GlobalFlagsComeBeforeHelpAndVersionEverywhere) {
  for (const std::string line : {"", "sessions list", "sidecar stop", "lsp", "feedback"}) {
    const auto found = positions(help_of(line), {"--no-color", "--plain", "--debug", "-h, --help", "-V, --version"});
    // A missing later entry is -1 and fails this comparison, but a missing first one would satisfy
    // it, which is why the first position is checked on its own below.
    for (std::size_t i = 1; i < found.size(); ++i) EXPECT_GT(found[i], found[i - 1]) << line;
    EXPECT_GE(found[0], 0) << line;
  }
}

// Hiding works at three levels here: a family left out of the top list, a command left out of its
// family's list, and an option left out of its command's help. Asking for a hidden command by name
// still shows its help.
TEST(Help, HiddenItemsStayOutButStillHaveTheirOwnHelp) {
  const std::string internal = help_of("internal");
  EXPECT_NE(internal.find("hook-handler"), std::string::npos);
  EXPECT_EQ(internal.find("test-harness"), std::string::npos);
  EXPECT_NE(help_of("internal test-harness").find("--fixture <FIXTURE>"), std::string::npos);
  EXPECT_EQ(help_of("sessions import").find("batch-size"), std::string::npos);
}

TEST(Help, ShowsValueNamesDefaultsPossibleValuesAndTheEnvironmentBinding) {
  // The help shows the variable's current value, so it must be set before the text is made. It is
  // removed straight afterwards because the environment is shared by the whole process and would
  // reach later tests.
  setenv("VANTREL_REPOSITORY_ID", "r-1", 1);
  const std::string code = help_of("code");
  unsetenv("VANTREL_REPOSITORY_ID");
  for (const char* part : {"-r, --resume [<RESUME>]", "--llm-gateway-port <PORT>", "--claude-pid <PID>",
                           "[default: text] [possible values: text, json, stream-json]", "[default: 300]",
                           "--repo-id <REPO_ID>", "[env: VANTREL_REPOSITORY_ID=r-1]"}) {
    EXPECT_NE(code.find(part), std::string::npos) << part;
  }
  // Searches for a NUL character, which must not slip into the text from a value or default.
  EXPECT_EQ(code.find('\0'), std::string::npos);
  EXPECT_NE(help_of("sessions share").find("--revoke <SHARE_ID>"), std::string::npos);
  EXPECT_NE(help_of("sessions share").find("Usage: vantrel sessions share [OPTIONS] <ID>\n"), std::string::npos);
  const std::string create = help_of("blueprint create");
  EXPECT_NE(create.find("-a, --artifact <ARTIFACTS>"), std::string::npos);
  // Square brackets mark an optional argument and the dots a repeatable one, in contrast to the
  // required `<ID>` above.
  EXPECT_NE(create.find("  [GOAL]...  "), std::string::npos);
  EXPECT_NE(help_of("completions").find("[possible values: bash, elvish, fish, powershell, zsh]"), std::string::npos);
}

TEST(Help, StyledTextCarriesTheHelpColours) {
  const auto text_of = [](const std::vector<std::string>& arguments, cli::TextStyle style) {
    return std::get<cli::ParseExit>(parse_program(arguments, style)).text;
  };
  // The two values are the styling of standard output and of standard error, in that order. Help
  // goes to the first stream and errors to the second, so each case switches on only the one it
  // reads.
  const std::string help = text_of({"vantrel", "lsp", "--help"}, {true, false});
  EXPECT_NE(help.find("\x1b[1;36mUsage:\x1b[0m \x1b[32mvantrel lsp\x1b[0m\x1b[90m [OPTIONS] <COMMAND>\x1b[0m"),
            std::string::npos);
  EXPECT_NE(help.find("\x1b[1;36mCommands:\x1b[0m"), std::string::npos);
  EXPECT_NE(help.find("  \x1b[32m-h, --help\x1b[0m"), std::string::npos);
  const std::string error = text_of({"vantrel", "lsp", "start", "--port", "x"}, {false, true});
  EXPECT_TRUE(error.starts_with("\x1b[1;31merror:\x1b[0m ")) << error;
  // Each stream follows its own setting.
  EXPECT_EQ(text_of({"vantrel", "lsp", "--help"}, {false, true}).find('\x1b'), std::string::npos);
  EXPECT_EQ(text_of({"vantrel", "lsp", "start", "--port", "x"}, {true, false}).find('\x1b'), std::string::npos);
}

TEST(Help, UsageStartsWithTheFileNameTheProgramWasStartedAs) {
  // No --help is needed: a family given no word already ends in its help text. Only the last part
  // of the path, `vt`, may appear in the usage.
  const ProgramParse outcome = parse_program({"/opt/tools/vt", "lsp"});
  EXPECT_NE(std::get<cli::ParseExit>(outcome).text.find("Usage: vt lsp [OPTIONS] <COMMAND>"), std::string::npos);
}

TEST(CommandTree, ExposesWhatACompletionGeneratorNeeds) {
  const cli::CommandTree tree(build_program);
  const CLI::App& internal = command_at(tree, {"internal"});
  // The hidden mark belongs to each command and is not inherited: `hook-handler` is not hidden
  // although its family is, so a generator that wants to skip the family must test the family
  // itself.
  EXPECT_TRUE(cli::CommandTree::is_hidden(internal));
  EXPECT_TRUE(cli::CommandTree::is_hidden(command_at(tree, {"internal", "test-harness"})));
  EXPECT_FALSE(cli::CommandTree::is_hidden(command_at(tree, {"internal", "hook-handler"})));

  const CLI::App& list = command_at(tree, {"resources", "list"});
  const CLI::Option* type = list.get_option("--type");
  const auto words = tree.possible_values(*type);
  // Copied into a vector of strings so that both sides have one type; the order of the words
  // counts too.
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()),
            (std::vector<std::string>{"agent", "skill", "command", "tool", "workflow", "rule", "playbook"}));
  EXPECT_TRUE(tree.possible_values(*list.get_option("--org")).empty());
  EXPECT_EQ(tree.shown_default(*command_at(tree, {"sessions", "list"}).get_option("--limit")), "25");
  // An option without a default gives no value at all, which differs from an empty default.
  EXPECT_EQ(tree.shown_default(*command_at(tree, {"code"}).get_option("--resume")), std::nullopt);
}

TEST(CommandTree, EveryCommandWithSubcommandsEndsWithHelp) {
  const cli::CommandTree tree(build_program);
  // A std::function held by name lets the lambda call itself through its reference capture.
  std::function<void(const CLI::App&)> check = [&](const CLI::App& command) {
    const auto subcommands = command.get_subcommands([](const CLI::App*) { return true; });
    // Leaves stop here, which also keeps back() from being called on an empty list.
    if (subcommands.empty()) return;
    EXPECT_TRUE(cli::is_help_command(*subcommands.back())) << command.get_name();
    for (const CLI::App* sub : subcommands) {
      if (!cli::is_help_command(*sub)) check(*sub);
    }
  };
  check(tree.root());
  // These are the 19 commands of the top-level help, `help` among them, plus the hidden
  // `internal`. Adding a command means changing this number.
  EXPECT_EQ(tree.root().get_subcommands([](const CLI::App*) { return true; }).size(), 20u);
}

}  // namespace
}  // namespace vantrel::commands::testing
