#include "cli/help_formatter.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/arguments.hpp"

namespace vantrel::cli {
namespace {

using Row = std::pair<std::string, std::string>;

// Rows of two columns, the second aligned two blanks after the widest first column.
std::string section(const std::string& heading, const std::vector<Row>& rows) {
  if (rows.empty()) return {};
  std::size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  std::string text = "\n" + heading + ":\n";
  for (const auto& [left, right] : rows) {
    text += right.empty() ? fmt::format("  {}\n", left) : fmt::format("  {:<{}}  {}\n", left, width, right);
  }
  return text;
}

bool is_visible(const CLI::Option& option) { return !option.get_group().empty(); }
bool is_visible(const CLI::App& command) { return !command.get_group().empty(); }

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string option_names(const CLI::Option& option) {
  std::string names;
  if (!option.get_snames().empty()) names = "-" + option.get_snames().front();
  if (!option.get_lnames().empty()) {
    names += (names.empty() ? "    --" : ", --") + option.get_lnames().front();
  }
  if (option.get_expected_max() > 0) {
    const std::string value = "<" + option.get_type_name() + ">";
    names += option.get_expected_min() == 0 ? " [" + value + "]" : " " + value;
  }
  return names;
}

std::vector<const CLI::Option*> positionals(const CLI::App& command) {
  return command.get_options([](const CLI::Option* option) { return option->get_positional() && is_visible(*option); });
}

}  // namespace

std::string HelpFormatter::make_help(const CLI::App* command, std::string, CLI::AppFormatMode) const {
  std::string text;
  if (!command->get_description().empty()) text = command->get_description() + "\n\n";
  text += "Usage: " + usage(*command) + "\n";
  text += commands_section(*command);
  text += arguments_section(*command);
  text += options_section(*command);
  return text;
}

std::string HelpFormatter::usage(const CLI::App& command) const {
  std::string line = command_path(command);
  const bool has_options = !command.get_options([](const CLI::Option* option) {
                                      return !option->get_positional();
                                    }).empty();
  if (has_options) line += " [OPTIONS]";
  for (const CLI::Option* positional : positionals(command)) line += " " + positional->get_name(true);
  const bool has_subcommands =
      !command.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); }).empty();
  if (has_subcommands) line += command.get_require_subcommand_min() > 0 ? " <COMMAND>" : " [COMMAND]";
  return line;
}

std::string HelpFormatter::command_path(const CLI::App& command) const {
  if (command.get_parent() == nullptr) return program_name_;
  return command_path(*command.get_parent()) + " " + command.get_name();
}

std::string HelpFormatter::commands_section(const CLI::App& command) const {
  std::vector<Row> rows;
  for (const CLI::App* sub : command.get_subcommands([](const CLI::App* sub) {
         return !sub->get_name().empty() && is_visible(*sub);
       })) {
    rows.emplace_back(sub->get_name(), first_line(sub->get_description()));
  }
  return section("Commands", rows);
}

std::string HelpFormatter::arguments_section(const CLI::App& command) const {
  std::vector<Row> rows;
  for (const CLI::Option* positional : positionals(command)) {
    rows.emplace_back(positional->get_name(true), positional->get_description() + option_details(*positional));
  }
  return section("Arguments", rows);
}

std::string HelpFormatter::options_section(const CLI::App& command) const {
  std::vector<Row> rows;
  for (const CLI::Option* option : command.get_options(
           [](const CLI::Option* option) { return !option->get_positional() && is_visible(*option); })) {
    rows.emplace_back(option_names(*option), option->get_description() + option_details(*option));
  }
  return section("Options", rows);
}

std::string HelpFormatter::option_details(const CLI::Option& option) const {
  std::string details;
  if (shows_default(option)) details += fmt::format(" [default: {}]", option.get_default_str());
  if (const auto values = tree_->possible_values.find(&option); values != tree_->possible_values.end()) {
    details += fmt::format(" [possible values: {}]", fmt::join(values->second, ", "));
  }
  if (!option.get_envname().empty()) {
    const char* current = std::getenv(option.get_envname().c_str());
    details += fmt::format(" [env: {}={}]", option.get_envname(), current ? current : "");
  }
  return details;
}

}  // namespace vantrel::cli
