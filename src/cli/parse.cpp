#include "cli/parse.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "cli/attached_values.hpp"
#include "cli/command_tree.hpp"
#include "cli/conventions.hpp"
#include "cli/leaf.hpp"
#include "cli/parse_requests.hpp"
#include "cli/usage_error.hpp"
#include "config/environment.hpp"
#include "output/color.hpp"

namespace vantrel::cli {
namespace {

constexpr int kUsageStatus = 2;
constexpr output::Style kErrorWord{output::Color::Red, true, false};
constexpr output::Style kTip{output::Color::Green, false, false};

// The commands the parse went through, the root first: the usage line of an error is the last one's.
std::vector<const CLI::App*> chosen_path(const CLI::App& root) {
  std::vector<const CLI::App*> path{&root};
  while (!path.back()->get_subcommands().empty()) path.push_back(path.back()->get_subcommands().front());
  return path;
}

std::string command_words(const CLI::App& command) {
  const std::string path = command_path(command);
  const CLI::App* root = &command;
  while (root->get_parent() != nullptr) root = root->get_parent();
  return path.empty() ? root->get_name() : root->get_name() + " " + path;
}

// The words no command of the path took, in the order the user typed them (a word CLI11 split
// off a cluster of short flags, which matches no typed word, comes last).
std::vector<std::string> left_over_words(const std::vector<const CLI::App*>& path,
                                         const std::vector<std::string>& words) {
  std::vector<std::string> left_over;
  for (const CLI::App* command : path) {
    for (std::string& word : command->remaining()) left_over.push_back(std::move(word));
  }
  const auto typed_at = [&words](const std::string& word) {
    return std::find(words.begin(), words.end(), word) - words.begin();
  };
  std::stable_sort(left_over.begin(), left_over.end(),
                   [&](const std::string& a, const std::string& b) { return typed_at(a) < typed_at(b); });
  return left_over;
}

// The options given on the path, in the order they were given.
std::vector<const CLI::Option*> given_options(const std::vector<const CLI::App*>& path) {
  std::vector<const CLI::Option*> given;
  for (const CLI::App* command : path) {
    for (const CLI::Option* option : command->parse_order()) {
      if (std::find(given.begin(), given.end(), option) == given.end()) given.push_back(option);
    }
  }
  return given;
}

std::optional<UsageError> conflict_among(const std::vector<const CLI::Option*>& given) {
  for (std::size_t later = 0; later < given.size(); ++later) {
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      if (given[later]->get_excludes().contains(const_cast<CLI::Option*>(given[earlier])) ||
          given[earlier]->get_excludes().contains(const_cast<CLI::Option*>(given[later]))) {
        return conflict(*given[earlier], *given[later]);
      }
    }
  }
  return std::nullopt;
}

std::optional<UsageError> unmet_requirement(const std::vector<const CLI::Option*>& given) {
  for (const CLI::Option* option : given) {
    for (const CLI::Option* needed : option->get_needs()) {
      if (needed->count() > 0) continue;
      Message required{{"'"}};
      for (MessagePart& part : argument_display(*needed)) required.push_back(std::move(part));
      required.push_back({"'"});
      return requirement(*option, required);
    }
  }
  return std::nullopt;
}

std::optional<UsageError> missing_required(const std::vector<const CLI::App*>& path) {
  const CLI::App& deepest = *path.back();
  if (deepest.get_require_subcommand_min() > 0 && deepest.get_subcommands().empty()) {
    std::vector<std::string> names;
    for (const CLI::App* sub : deepest.get_subcommands({})) {
      if (!CommandTree::is_hidden(*sub)) names.push_back(sub->get_name());
    }
    return missing_subcommand(command_words(deepest), names);
  }
  std::vector<const CLI::Option*> missing;
  for (const CLI::App* command : path) {
    for (const CLI::Option* option : command->get_options()) {
      if (option->get_required() && option->count() == 0) missing.push_back(option);
    }
  }
  if (missing.empty()) return std::nullopt;
  return missing_arguments(missing);
}

// An option that takes a value written last, with nothing after it: "--org", "-o" or "-vo".
std::optional<UsageError> value_missing_at_end(const CLI::App& command, const std::vector<std::string>& words) {
  if (words.empty() || !words.back().starts_with('-') || words.back().size() < 2) return std::nullopt;
  const std::string& last = words.back();
  const std::string name = last.starts_with("--") ? last : std::string{'-', last.back()};
  const CLI::Option* option = command.get_option_no_throw(name);
  if (option == nullptr) return std::nullopt;
  return missing_value(*option);
}

// What CLI11 reported, in the program's words. Where the error's own detail would only be CLI11's
// text, the state of the parsed commands tells what went wrong.
UsageError in_own_words(const CLI::ParseError& error, const std::vector<const CLI::App*>& path,
                        const std::vector<std::string>& words) {
  const CLI::App& deepest = *path.back();
  const std::vector<std::string> left_over = left_over_words(path, words);
  // CLI11 checks requirements before it looks at words left over, so `vantrel auth bogus` would be
  // reported as a missing subcommand; the word that was meant as one is the better message.
  if (has_subcommands(deepest) && !left_over.empty() && !left_over.front().starts_with('-')) {
    const std::string word = as_typed(left_over.front());
    return unrecognized_subcommand(word, suggested_subcommand(deepest, word));
  }
  std::optional<UsageError> own;
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && !left_over.empty()) {
    const std::string& word = left_over.front();
    // "-d=x" for a switch -d: CLI11 took -d and left the rest.
    if (const ValueWord value = read_value_word(word.substr(1)); word.starts_with('-') && value.short_name) {
      own = unexpected_value(std::string{'-', *value.short_name}, value.text);
    } else {
      own = unexpected_argument(as_typed(word));
    }
  } else if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    own = missing_required(path);
  } else if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    own = conflict_among(given_options(path));
  } else if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
    own = unmet_requirement(given_options(path));
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    own = value_missing_at_end(deepest, words);
  }
  return own ? *own : usage_error(error.what());
}

class Outcomes {
 public:
  Outcomes(const CommandTree& tree, TextStyle style) : tree_(tree), style_(style) {}

  ParseExit error(const UsageError& error) const {
    const CLI::App& command = *chosen_path(tree_.root()).back();
    const bool styled = style_.stderr_styled;
    const std::string text = output::paint("error:", kErrorWord, styled) + " " + error.render(styled) + "\n\n" +
                             tree_.usage_line(command, styled) + "\n\nFor more information, try '" +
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

// `words` are the arguments after the program path, in the user's order.
ParseOutcome parse_with(CommandTree& tree, const std::vector<std::string>& words, TextStyle style) {
  const Outcomes outcomes(tree, style);
  try {
    // CLI11 takes the arguments last-first.
    tree.root().parse(std::vector<std::string>(words.rbegin(), words.rend()));
  } catch (const FamilyHelpRequest& request) {
    return outcomes.family_help(request.family());
  } catch (const HelpRequest& request) {
    return outcomes.help(request.command());
  } catch (const CLI::CallForHelp&) {
    // The help of the command whose -h/--help was given: the deepest command parsed.
    return outcomes.help(*chosen_path(tree.root()).back());
  } catch (const CLI::CallForVersion& version) {
    return ParseExit{std::string(version.what()) + "\n", false, 0};
  } catch (const UsageError& error) {
    return outcomes.error(error);
  } catch (const CLI::ParseError& error) {
    return outcomes.error(in_own_words(error, chosen_path(tree.root()), words));
  }
  // Every command the definition accepts delivers something; a command without a delivery means
  // the definition and its callbacks disagree.
  if (!tree.state().delivered.has_value()) {
    return outcomes.error(usage_error("a subcommand is required but one was not provided"));
  }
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
  std::vector<std::string> words;
  if (!arguments.empty()) words.assign(arguments.begin() + 1, arguments.end());
  return parse_with(tree, mark_attached_values(std::move(words)), style);
}

}  // namespace vantrel::cli
