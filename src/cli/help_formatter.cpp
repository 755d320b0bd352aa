/*
 * Renders the help of one command as plain or coloured text. Each kind of entry is first collected
 * into rows, then section lays the rows out in two columns, and CLI11's own entry point goes
 * through the same path without colour. Commands, options and positionals with an empty group are
 * left out of the sections. Possible values are read from the tree state through a stored pointer,
 * so that state must outlive the formatter.
 */
#include "cli/help_formatter.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/command_tree.hpp"
#include "cli/help_styles.hpp"
#include "output/color.hpp"

namespace vantrel::cli {

// One line of a section: a name (flags or a command), a value placeholder and a description.
struct HelpFormatter::Row {
  std::string name;
  // Kept apart from the name so that both can have their own colour while sharing one column. For
  // options it brings its own leading blank.
  std::string placeholder;
  std::string description;
};

namespace {

constexpr output::Style kHeading{output::Color::Cyan, true, false};

bool is_visible(const CLI::Option& option) {
  return !option.get_group().empty();
}
bool is_visible(const CLI::App& command) {
  return !command.get_group().empty();
}

// Without a line break find returns npos, and substr then keeps the whole text.
std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

std::string option_names(const CLI::Option& option) {
  std::string names;
  if (!option.get_snames().empty()) names = "-" + option.get_snames().front();
  if (!option.get_lnames().empty()) {
    // Four blanks stand in for a missing "-x, ", so long names line up whether or not a short one
    // exists. Only the first name of each kind is shown.
    names += (names.empty() ? "    --" : ", --") + option.get_lnames().front();
  }
  return names;
}

// A switch expects no value and gets no placeholder. A required value gives " <ORG>", and one that
// may be omitted gives " [<ORG>]".
std::string value_placeholder(const CLI::Option& option) {
  if (option.get_expected_max() == 0) return {};
  const std::string value = "<" + option.get_type_name() + ">";
  return option.get_expected_min() == 0 ? " [" + value + "]" : " " + value;
}

std::vector<const CLI::Option*> positionals(const CLI::App& command) {
  return command.get_options([](const CLI::Option* option) { return option->get_positional() && is_visible(*option); });
}

}  // namespace

// CLI11's name and mode are ignored; the usage line takes its name from command_path instead.
std::string HelpFormatter::make_help(const CLI::App* command, std::string, CLI::AppFormatMode) const {
  return help(*command, false);
}

std::string HelpFormatter::help(const CLI::App& command, bool styled) const {
  std::string text;
  if (!command.get_description().empty()) text = command.get_description() + "\n\n";
  text += usage_line(command, styled) + "\n";
  // An empty section returns no text, not even a heading. The others start with a line break,
  // which makes the blank line between sections.
  text += section("Commands", command_rows(command), styled);
  text += section("Arguments", argument_rows(command), styled);
  text += section("Options", option_rows(command), styled);
  return text;
}

std::string HelpFormatter::usage_line(const CLI::App& command, bool styled) const {
  std::string rest;
  const bool has_options =
      !command.get_options([](const CLI::Option* option) { return !option->get_positional(); }).empty();
  if (has_options) rest += " [OPTIONS]";
  for (const CLI::Option* positional : positionals(command)) rest += " " + positional->get_name(true);
  // A family made by make_family requires one subcommand and shows <COMMAND>; where the minimum is
  // zero the brackets mark it as optional.
  if (has_subcommands(command)) rest += command.get_require_subcommand_min() > 0 ? " <COMMAND>" : " [COMMAND]";
  return output::paint("Usage:", kHeading, styled) + " " + output::paint(command_path(command), kLiteral, styled) +
         output::paint(rest, kPlaceholder, styled);
}

// Rows of two columns, the description aligned two blanks after the widest name and placeholder.
std::string HelpFormatter::section(const std::string& heading, const std::vector<Row>& rows, bool styled) const {
  if (rows.empty()) return {};
  std::size_t width = 0;
  // Measured on the unpainted text, because colour escapes would count towards the size without
  // taking up room on screen.
  for (const Row& row : rows) width = std::max(width, row.name.size() + row.placeholder.size());
  std::string text = "\n" + output::paint(heading + ":", kHeading, styled) + "\n";
  for (const Row& row : rows) {
    // With a widest entry of 20, "-n, --limit" (11) and " <N>" (4) get 20 - 11 - 4 + 2 = 7 blanks.
    // The unsigned subtraction cannot wrap, since width is the maximum over these same rows.
    const std::string padding(width - row.name.size() - row.placeholder.size() + 2, ' ');
    text += "  " + output::paint(row.name, kLiteral, styled) + output::paint(row.placeholder, kPlaceholder, styled);
    // Padding is written only before a description, so a row without one has no trailing blanks.
    text += row.description.empty() ? "\n" : padding + row.description + "\n";
  }
  return text;
}

// Recurses up to the root, which contributes the program name instead of its own: "vantrel", then
// "vantrel sessions", then "vantrel sessions share". Inside the class this member hides the free
// command_path, which leaves the program out.
std::string HelpFormatter::command_path(const CLI::App& command) const {
  if (command.get_parent() == nullptr) return program_name_;
  return command_path(*command.get_parent()) + " " + command.get_name();
}

std::vector<HelpFormatter::Row> HelpFormatter::command_rows(const CLI::App& command) const {
  std::vector<Row> rows;
  for (const CLI::App* sub :
       command.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty() && is_visible(*sub); })) {
    // Only the first line of the description is used, so that each command stays on one row.
    rows.push_back({sub->get_name(), "", first_line(sub->get_description())});
  }
  return rows;
}

std::vector<HelpFormatter::Row> HelpFormatter::argument_rows(const CLI::App& command) const {
  std::vector<Row> rows;
  for (const CLI::Option* positional : positionals(command)) {
    // The name goes into the placeholder field, which paints it like the value placeholders of
    // options.
    rows.push_back({"", positional->get_name(true), positional->get_description() + option_details(*positional)});
  }
  return rows;
}

std::vector<HelpFormatter::Row> HelpFormatter::option_rows(const CLI::App& command) const {
  std::vector<Row> rows;
  for (const CLI::Option* option : command.get_options(
           [](const CLI::Option* option) { return !option->get_positional() && is_visible(*option); })) {
    rows.push_back(
        {option_names(*option), value_placeholder(*option), option->get_description() + option_details(*option)});
  }
  return rows;
}

std::string HelpFormatter::option_details(const CLI::Option& option) const {
  std::string details;
  if (shows_default(option)) details += fmt::format(" [default: {}]", option.get_default_str());
  // The map is keyed by the option's address, so the lookup works only for the option objects of
  // this tree. An option without an entry gets no note.
  if (const auto values = tree_->possible_values.find(&option); values != tree_->possible_values.end()) {
    details += fmt::format(" [possible values: {}]", fmt::join(values->second, ", "));
  }
  if (!option.get_envname().empty()) {
    // Read each time help is rendered. getenv returns null for an unset variable, which is shown
    // as [env: NAME=], just like an empty one.
    const char* current = std::getenv(option.get_envname().c_str());
    details += fmt::format(" [env: {}={}]", option.get_envname(), current ? current : "");
  }
  return details;
}

}  // namespace vantrel::cli
