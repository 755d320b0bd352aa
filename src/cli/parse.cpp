#include "cli/parse.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "cli/command_tree.hpp"
#include "cli/parse_requests.hpp"

namespace vantrel::cli {
namespace {

constexpr int kUsageStatus = 2;

// The command the parser had reached when it stopped: the usage line of an error is its own.
const CLI::App& deepest_command(const CLI::App& root) {
  const CLI::App* command = &root;
  while (!command->get_subcommands().empty()) command = command->get_subcommands().front();
  return *command;
}

// CLI11 checks requirements before it looks at words left over, so `vantrel auth bogus` would be
// reported as a missing subcommand; the word that was meant as one is the better message.
std::string message_for(const CLI::App& command, const std::string& parser_message) {
  const bool has_subcommands =
      !command.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); }).empty();
  const std::vector<std::string> left_over = command.remaining();
  if (has_subcommands && !left_over.empty() && !left_over.front().starts_with('-')) {
    return "unrecognized subcommand '" + left_over.front() + "'";
  }
  return parser_message;
}

ParseExit error_exit(const CommandTree& tree, const std::string& parser_message) {
  const CLI::App& command = deepest_command(tree.root());
  const std::string text = "error: " + message_for(command, parser_message) + "\n\nUsage: " + tree.usage(command) +
                           "\n\nFor more information, try '--help'.\n";
  return {text, true, kUsageStatus};
}

// The help of the command whose -h/--help was given: the deepest command parsed.
ParseExit help_exit(const CommandTree& tree, const CLI::App& command) { return {tree.help(command), false, 0}; }

ParseOutcome parse_with(CommandTree& tree, std::vector<std::string> words) {
  try {
    tree.root().parse(std::move(words));
  } catch (const FamilyHelpRequest& request) {
    return ParseExit{tree.help(request.family()), true, kUsageStatus};
  } catch (const HelpRequest& request) {
    return help_exit(tree, request.command());
  } catch (const CLI::CallForHelp&) {
    return help_exit(tree, deepest_command(tree.root()));
  } catch (const CLI::CallForVersion& version) {
    return ParseExit{std::string(version.what()) + "\n", false, 0};
  } catch (const CLI::ParseError& error) {
    return error_exit(tree, error.what());
  }
  Cli parsed = std::move(tree.state().parsed);
  // Every command the definition accepts delivers a record; a command without one means the
  // definition and the records disagree.
  if (!parsed.command && !tree.root().get_subcommands().empty()) {
    return error_exit(tree, "a subcommand is required but one was not provided");
  }
  return parsed;
}

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& arguments) {
  CommandTree tree;
  if (!arguments.empty()) tree.set_program_name(std::filesystem::path(arguments.front()).filename().string());
  // CLI11 takes the arguments last-first.
  std::vector<std::string> words(arguments.rbegin(), arguments.rend());
  if (!words.empty()) words.pop_back();
  return parse_with(tree, std::move(words));
}

Cli Cli::parse(int argc, const char* const* argv) {
  ParseOutcome outcome = parse_command_line(std::vector<std::string>(argv, argv + argc));
  if (Cli* parsed = std::get_if<Cli>(&outcome)) return std::move(*parsed);
  const ParseExit& exit = std::get<ParseExit>(outcome);
  (exit.to_stderr ? std::cerr : std::cout) << exit.text << std::flush;
  std::exit(exit.status);
}

}  // namespace vantrel::cli
