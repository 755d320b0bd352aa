/*
 * Turns the CLI11 definition into plain structs that hold their own copies of the names and texts.
 * describe_for_completion recurses from the root through options, positionals and subcommands, and
 * gives `help` the names of its sibling commands in place of its own arguments. for_each_command
 * then visits the result from the top down, and the methods of the structs flatten one option or
 * command into the words that can be typed.
 */
#include "cli/completion/command_model.hpp"

#include "cli/command_tree.hpp"

namespace vantrel::cli::completion {
namespace {

// "<SHELL>" -> "SHELL", "[GOAL]..." -> "GOAL".
std::string bare_usage_name(std::string_view usage) {
  std::string name;
  for (char c : usage) {
    if (c != '<' && c != '>' && c != '[' && c != ']' && c != '.') name += c;
  }
  return name;
}

std::vector<std::string> copy(std::span<const std::string> words) {
  return {words.begin(), words.end()};
}

ValueKind value_kind(const CLI::Option& option) {
  // Tested first, because a switch has a minimum of 0 as well and would otherwise pass for an
  // optional value.
  if (option.get_expected_max() == 0 || option.get_type_size_max() == 0) return ValueKind::None;
  if (option.get_expected_min() == 0) return ValueKind::Optional;
  return ValueKind::Required;
}

CompletionOption describe_option(const CLI::Option& option, const PossibleValues& possible_values) {
  CompletionOption described;
  described.short_names = option.get_snames();
  described.long_names = option.get_lnames();
  described.help = first_line(option.get_description());
  described.value = value_kind(option);
  described.value_name = option.get_type_name();
  // Only the TakeAll policy counts; an option that keeps just its last value isn't repeatable
  // here.
  described.repeatable = option.get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
  described.possible_values = copy(possible_values(option));
  return described;
}

CompletionPositional describe_positional(const CLI::Option& option, const PossibleValues& possible_values) {
  // The usage form supplies both the bare name and the repeat mark: `[GOAL]...` gives `GOAL` with
  // `repeats` set.
  const std::string usage = option.get_name();
  return CompletionPositional{
      .name = bare_usage_name(usage),
      .help = first_line(option.get_description()),
      .required = option.get_required(),
      .repeats = usage.ends_with("..."),
      .possible_values = copy(possible_values(option)),
  };
}

// What `help` can explain below `parent`: the names of its commands at every depth, as commands
// of their own, so that `help` and each name after it complete the names below.
std::vector<CompletionCommand> explained_commands(const CLI::App& parent) {
  std::vector<CompletionCommand> names;
  for (const CLI::App* sub : parent.get_subcommands({})) {
    // `help` doesn't list itself. The entries carry no options or positionals, so they complete
    // nothing but further names.
    if (is_help_command(*sub)) continue;
    names.push_back(CompletionCommand{
        .name = sub->get_name(), .about = first_line(sub->get_description()), .subcommands = explained_commands(*sub)});
  }
  return names;
}

// The name is a parameter because the top command takes the program name from the caller, while
// the commands below keep their CLI11 names.
CompletionCommand describe_command(const CLI::App& command, std::string name, const PossibleValues& possible_values) {
  CompletionCommand described{.name = std::move(name), .about = first_line(command.get_description())};
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_positional()) {
      described.positionals.push_back(describe_positional(*option, possible_values));
    } else {
      described.options.push_back(describe_option(*option, possible_values));
    }
  }
  for (const CLI::App* sub : command.get_subcommands({})) {
    described.subcommands.push_back(describe_command(*sub, sub->get_name(), possible_values));
  }
  if (is_help_command(command) && command.get_parent() != nullptr) {
    // Its words are those names; a list of free words beside them would hide them (zsh).
    described.positionals.clear();
    // Taken from the parent, as `help` explains its siblings: beside a `sessions` that has `list`,
    // `help sessions` completes `list`. The options of `help` itself stay.
    described.subcommands = explained_commands(*command.get_parent());
  }
  return described;
}

void visit_below(const CompletionCommand& command, std::vector<std::string>& path,
                 const std::function<void(const CompletionCommand&, const std::vector<std::string>&)>& visit) {
  // The whole walk shares one vector, which grows before the visit and shrinks after the children.
  // A visitor that wants to keep or extend the path must copy it.
  path.push_back(command.name);
  visit(command, path);
  for (const auto& sub : command.subcommands) visit_below(sub, path, visit);
  path.pop_back();
}

}  // namespace

std::vector<std::string> CompletionOption::spellings() const {
  std::vector<std::string> words;
  for (const auto& name : short_names) words.push_back("-" + name);
  for (const auto& name : long_names) words.push_back("--" + name);
  return words;
}

std::vector<std::string> CompletionCommand::candidate_words() const {
  std::vector<std::string> words;
  for (const auto& sub : subcommands) words.push_back(sub.name);
  for (const auto& positional : positionals) {
    words.insert(words.end(), positional.possible_values.begin(), positional.possible_values.end());
  }
  for (const auto& option : options) {
    const auto spelled = option.spellings();
    words.insert(words.end(), spelled.begin(), spelled.end());
  }
  return words;
}

std::vector<std::string> CompletionCommand::value_taking_spellings() const {
  std::vector<std::string> words;
  for (const auto& option : options) {
    // An option with an optional value is left out, so a walk over typed words doesn't skip the
    // word after it: in `--resume sessions`, `sessions` still counts as a subcommand.
    if (option.value != ValueKind::Required) continue;
    const auto spelled = option.spellings();
    words.insert(words.end(), spelled.begin(), spelled.end());
  }
  return words;
}

CompletionCommand describe_for_completion(const CLI::App& root, std::string_view program,
                                          const PossibleValues& possible_values) {
  return describe_command(root, std::string(program), possible_values);
}

void for_each_command(const CompletionCommand& root,
                      const std::function<void(const CompletionCommand&, const std::vector<std::string>&)>& visit) {
  std::vector<std::string> path;
  visit_below(root, path, visit);
}

std::string first_line(std::string_view text) {
  const auto end = text.find('\n');
  // Without a newline `end` is npos, and substr returns the whole text.
  return std::string(text.substr(0, end));
}

}  // namespace vantrel::cli::completion
