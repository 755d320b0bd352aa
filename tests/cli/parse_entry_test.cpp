// The parse entry over a tree that a program fills: the global flags, what the chosen command
// delivered, and the outcomes that are not a command to run.

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/conventions.hpp"
#include "cli/leaf.hpp"
#include "cli/parse.hpp"

namespace vantrel::cli {
namespace {

struct Greet {
  std::string name;
};

// `tool greet <NAME>`, `tool jobs list` and `tool jobs stop`; the bare program delivers nothing.
void add_sample_commands(CLI::App& root, TreeState& tree) {
  // The callback keeps tree by reference, so the TreeState has to outlive the parse that runs it.
  auto [greet, record] =
      add_leaf<Greet>(root, "greet", "Say hello", [&tree](Greet&& greet) { tree.delivered = std::move(greet); });
  add_positional(greet, "<NAME>", "Who to greet", record.name);
  CLI::App& jobs = make_family(*root.add_subcommand("jobs", "Background jobs"));
  CLI::App* list = jobs.add_subcommand("list", "List jobs");
  // This leaf is a plain CLI11 subcommand with its own callback; it delivers its path, "jobs
  // list", as a std::string.
  list->callback([&tree, list] { tree.delivered = command_path(*list); });
  // Drops the record and delivers a std::string, so that one loop can read the result of both jobs
  // commands.
  add_leaf<Greet>(jobs, "stop", "Stop a job", [&tree](Greet&&) { tree.delivered = std::string("jobs stop"); });
}

ParseOutcome parse(std::vector<std::string> words) {
  // The program path comes first, as in argv; the usage texts checked below show it as just tool.
  words.insert(words.begin(), "/usr/bin/tool");
  return parse_command_line(words, add_sample_commands);
}

TEST(ParseEntry, DeliversWhatTheChosenCommandHandedOverWithTheGlobalFlags) {
  ParseOutcome outcome = parse({"--plain", "greet", "ada", "--debug"});
  // The message is evaluated only when the assertion fails; on success this std::get would throw.
  ASSERT_TRUE(std::holds_alternative<Parsed>(outcome)) << std::get<ParseExit>(outcome).text;
  const Parsed& parsed = std::get<Parsed>(outcome);
  EXPECT_EQ(parsed.flags, (GlobalFlags{.no_color = false, .plain = true, .debug = true}));
  // The pointer form of any_cast gives null for a wrong type, where the value form in the next
  // check would throw.
  ASSERT_NE(std::any_cast<Greet>(&parsed.delivered), nullptr);
  EXPECT_EQ(std::any_cast<Greet>(parsed.delivered).name, "ada");

  for (const std::string path : {"jobs list", "jobs stop"}) {
    // substr(5) drops "jobs ", so "jobs list" is parsed as the two words jobs and list.
    ParseOutcome nested = parse({"jobs", path.substr(5)});
    ASSERT_TRUE(std::holds_alternative<Parsed>(nested)) << path;
    EXPECT_EQ(std::any_cast<std::string>(std::get<Parsed>(nested).delivered), path);
  }
}

TEST(ParseEntry, ALineThatDeliversNothingIsRefusedAsAMissingSubcommand) {
  // The flag itself is valid, but no command callback runs, so delivered stays empty and the parse
  // ends with status 2.
  const ParseOutcome outcome = parse({"--debug"});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
  const ParseExit& exit = std::get<ParseExit>(outcome);
  EXPECT_EQ(exit.status, 2);
  EXPECT_TRUE(exit.to_stderr);
  EXPECT_TRUE(exit.text.starts_with("error: a subcommand is required but one was not provided\n")) << exit.text;
  EXPECT_NE(exit.text.find("Usage: tool [OPTIONS] [COMMAND]"), std::string::npos) << exit.text;
}

TEST(ParseEntry, HelpVersionAndRefusalsAreExitsNotCommands) {
  // std::get throws if the parse gave a command, so a line that is wrongly accepted fails the
  // test.
  const auto exit_of = [](std::vector<std::string> words) { return std::get<ParseExit>(parse(std::move(words))); };
  EXPECT_EQ(exit_of({"greet", "--help"}).status, 0);
  EXPECT_NE(exit_of({"greet", "--help"}).text.find("Usage: tool greet [OPTIONS] <NAME>"), std::string::npos);
  EXPECT_EQ(exit_of({"-V"}).text, "vantrel 0.2.3\n");
  const ParseExit family = exit_of({"jobs"});
  EXPECT_EQ(family.status, 2);
  EXPECT_NE(family.text.find("list"), std::string::npos);
  EXPECT_EQ(exit_of({"greet"}).status, 2);
  EXPECT_NE(exit_of({"bogus"}).text.find("bogus"), std::string::npos);
}

TEST(CommandPath, NamesTheWordsFromTheRoot) {
  // The root has a name here to show that command_path leaves it out.
  CLI::App root("", "tool");
  CLI::App* jobs = root.add_subcommand("jobs");
  CLI::App* list = jobs->add_subcommand("list");
  EXPECT_EQ(command_path(root), "");
  EXPECT_EQ(command_path(*jobs), "jobs");
  EXPECT_EQ(command_path(*list), "jobs list");
}

}  // namespace
}  // namespace vantrel::cli
