#include "cli/parse.hpp"

#include <unistd.h>

#include <filesystem>

#include "cli/command_tree.hpp"
#include "cli/parse_requests.hpp"
#include "config/environment.hpp"
#include "output/color.hpp"

namespace vantrel::cli {
namespace {

constexpr int kUsageStatus = 2;
constexpr output::Style kErrorWord{output::Color::Red, true, false};
constexpr output::Style kTip{output::Color::Green, false, false};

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

class Outcomes {
 public:
  Outcomes(const CommandTree& tree, TextStyle style) : tree_(tree), style_(style) {}

  ParseExit error(const std::string& parser_message) const {
    const CLI::App& command = deepest_command(tree_.root());
    const bool styled = style_.stderr_styled;
    const std::string text = output::paint("error:", kErrorWord, styled) + " " + message_for(command, parser_message) +
                             "\n\n" + tree_.usage_line(command, styled) + "\n\nFor more information, try '" +
                             output::paint("--help", kTip, styled) + "'.\n";
    return {text, true, kUsageStatus};
  }

  ParseExit help(const CLI::App& command) const { return {tree_.help(command, style_.stdout_styled), false, 0}; }

  ParseExit family_help(const CLI::App& family) const {
    return {tree_.help(family, style_.stderr_styled), true, kUsageStatus};
  }

 private:
  const CommandTree& tree_;
  TextStyle style_;
};

ParseOutcome parse_with(CommandTree& tree, std::vector<std::string> words, TextStyle style) {
  const Outcomes outcomes(tree, style);
  try {
    tree.root().parse(std::move(words));
  } catch (const FamilyHelpRequest& request) {
    return outcomes.family_help(request.family());
  } catch (const HelpRequest& request) {
    return outcomes.help(request.command());
  } catch (const CLI::CallForHelp&) {
    // The help of the command whose -h/--help was given: the deepest command parsed.
    return outcomes.help(deepest_command(tree.root()));
  } catch (const CLI::CallForVersion& version) {
    return ParseExit{std::string(version.what()) + "\n", false, 0};
  } catch (const CLI::ParseError& error) {
    return outcomes.error(error.what());
  }
  // Every command the definition accepts delivers something; a command without a delivery means
  // the definition and its callbacks disagree.
  if (!tree.state().delivered.has_value()) return outcomes.error("a subcommand is required but one was not provided");
  return Parsed{tree.state().flags, std::move(tree.state().delivered)};
}

}  // namespace

TextStyle style_for_terminals() {
  const auto env = config::process_env();
  return {output::color_escapes_enabled(false, env, isatty(STDOUT_FILENO) == 1),
          output::color_escapes_enabled(false, env, isatty(STDERR_FILENO) == 1)};
}

ParseOutcome parse_command_line(const std::vector<std::string>& arguments, const AddCommands& add_commands,
                                TextStyle style) {
  CommandTree tree(add_commands);
  if (!arguments.empty()) tree.set_program_name(std::filesystem::path(arguments.front()).filename().string());
  // CLI11 takes the arguments last-first.
  std::vector<std::string> words(arguments.rbegin(), arguments.rend());
  if (!words.empty()) words.pop_back();
  return parse_with(tree, std::move(words), style);
}

}  // namespace vantrel::cli
