/*
 * Builds a CLI11 command tree and answers questions about it. The constructor creates the state
 * first, makes the formatter from it, and sets that formatter on the root before any command is
 * added. Help and usage calls go to the formatter, while possible values come from the state.
 */
#include "cli/command_tree.hpp"

#include "cli/arguments.hpp"
#include "cli/conventions.hpp"
#include "cli/help_formatter.hpp"
#include "cli/leaf.hpp"

namespace vantrel::cli {

std::string command_path(const CLI::App& command) {
  std::string path;
  // The root has no parent, so its name is left out: `list` under `sessions` gives "list", then
  // "sessions list".
  for (const CLI::App* at = &command; at->get_parent() != nullptr; at = at->get_parent()) {
    path = path.empty() ? at->get_name() : at->get_name() + " " + path;
  }
  return path;
}

CommandTree::CommandTree(const AddCommands& add_commands)
    : state_(std::make_unique<TreeState>()),
      formatter_(std::make_shared<HelpFormatter>(*state_)),
      root_(std::make_unique<CLI::App>("", "vantrel")) {
  // Subcommands take the formatter of their parent when they are created.
  root_->formatter(formatter_);
  root_->require_subcommand(0, 1);
  add_commands(*root_, *state_);
  add_common_arguments(*root_, *state_);
}

CommandTree::~CommandTree() = default;
// A move hands over the heap objects at their old addresses, so references to the state and the
// root stay valid.
CommandTree::CommandTree(CommandTree&&) noexcept = default;
CommandTree& CommandTree::operator=(CommandTree&&) noexcept = default;

bool CommandTree::is_hidden(const CLI::App& command) {
  return command.get_group().empty();
}
bool CommandTree::is_hidden(const CLI::Option& option) {
  return option.get_group().empty();
}

std::span<const std::string> CommandTree::possible_values(const CLI::Option& option) const {
  // The key is the option's address, so an option of another tree gives an empty span.
  const auto found = state_->possible_values.find(&option);
  if (found == state_->possible_values.end()) return {};
  return found->second;
}

std::optional<std::string> CommandTree::shown_default(const CLI::Option& option) const {
  if (!shows_default(option)) return std::nullopt;
  return option.get_default_str();
}

void CommandTree::set_program_name(std::string name) {
  formatter_->set_program_name(std::move(name));
}

std::string CommandTree::help(const CLI::App& command, bool styled) const {
  return formatter_->help(command, styled);
}

std::string CommandTree::usage_line(const CLI::App& command, bool styled) const {
  return formatter_->usage_line(command, styled);
}

bool has_subcommands(const CLI::App& command) {
  // CLI11 keeps option groups as subcommands without a name; they don't count here.
  return !command.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); }).empty();
}

}  // namespace vantrel::cli
