// A line that names a family is parsed against the root and that family alone; its outcome must be
// the one the whole program gives. Every command of the tree is tried with help, errors and its
// required arguments, and with words that would reach back to the root or to another family.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "commands/program/program.hpp"
#include "parse_cases.hpp"
#include "record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

struct Command {
  std::vector<std::string> path;
  const CLI::App* app;
};

void collect(const CLI::App& app, std::vector<std::string> path, std::vector<Command>& out) {
  out.push_back({path, &app});
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (cli::is_help_command(*sub)) continue;
    std::vector<std::string> deeper = path;
    deeper.push_back(sub->get_name());
    collect(*sub, deeper, out);
  }
}

TEST(FamilyParse, TheFamilyTableNamesTheRootsCommandsInHelpOrder) {
  const cli::CommandTree tree(build_program);
  std::vector<std::string_view> names;
  for (const CLI::App* sub : tree.root().get_subcommands({})) {
    if (!cli::is_help_command(*sub)) names.push_back(sub->get_name());
  }
  EXPECT_EQ(names, family_names());
}

// Each command with help, a stray word and its required arguments; each family also with the
// words that could reach back to the root or into another family, after the root's switches too.
TEST(FamilyParse, EveryLineGivesTheOutcomeOfTheWholeProgram) {
  const cli::CommandTree tree(build_program);
  std::vector<Command> commands;
  collect(tree.root(), {}, commands);
  ASSERT_GT(commands.size(), family_names().size());

  const auto expect_same = [](const std::vector<std::string>& words, cli::TextStyle style) {
    std::vector<std::string> arguments{"/usr/local/bin/vantrel"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::string line = "vantrel";
    for (const std::string& word : words) line += " " + word;
    SCOPED_TRACE(line);
    EXPECT_EQ(to_json(parse_program(arguments, style)), to_json(parse_commands(arguments, build_program, style)));
  };
  const auto joined = [](std::vector<std::string> words, const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };

  // Lines of the root's own words.
  for (const auto& words : std::vector<std::vector<std::string>>{{},
                                                                 {"--version"},
                                                                 {"-V"},
                                                                 {"--no-color", "--plain", "--debug"},
                                                                 {"--debug", "-V"},
                                                                 {"--version", "--bogus"},
                                                                 {"--version", "bogus-word"},
                                                                 {"-V", "org"},
                                                                 {"--help"}}) {
    expect_same(words, {});
  }

  for (const Command& command : commands) {
    if (command.path.empty()) continue;
    const std::vector<std::string> required = required_argument_words(tree, *command.app);
    for (const auto& suffix : std::vector<std::vector<std::string>>{{"--help"}, {"bogus-word"}, required}) {
      expect_same(joined(command.path, suffix), {});
    }
    if (command.path.size() > 1) continue;
    const std::string other = command.path.front() == "org" ? "auth" : "org";
    for (const auto& suffix : std::vector<std::vector<std::string>>{{},
                                                                    {"-h"},
                                                                    {"--version"},
                                                                    {"--bogus"},
                                                                    {"help"},
                                                                    {"help", "bogus-word"},
                                                                    {"--", "x"},
                                                                    {"--org"},
                                                                    {"--org=-x"},
                                                                    {"--debug=x"},
                                                                    {other},
                                                                    {other, "--help"},
                                                                    {"help", other}}) {
      expect_same(joined(command.path, suffix), {});
      expect_same(joined(joined({"--no-color", "--debug"}, command.path), suffix), {true, true});
    }
    // Words before the family that are not the root's switches: help, version, unknown options.
    for (const auto& prefix : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"-V"}, {"--bogus"}, {"-o", "x"}, {"help"}, {"sesions"}}) {
      expect_same(joined(prefix, command.path), {});
    }
  }
}

}  // namespace
}  // namespace vantrel::commands::testing
