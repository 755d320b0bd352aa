#pragma once

// What the completion scripts need to know of the command tree, read once from the CLI11
// definition so that the five script writers share one picture of it:
//
//   CompletionCommand root = describe_for_completion(tree.root(), [&](const CLI::Option& option) {
//     return tree.possible_values(option);
//   });
//   std::string script = render_completion_script(CompletionScript::Zsh, root, "vantrel");
//
// Hidden commands and options are described like any other: the scripts complete them too.

#include <CLI/CLI.hpp>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cli::completion {

enum class ValueKind {
  None,      // a switch
  Required,  // `--org ORG`: the next word (or the text after "=") is its value
  Optional,  // `--resume [ID]`: a value only when given after "=" or as a plain next word
};

struct CompletionOption {
  std::vector<std::string> short_names;  // without the dash: "o"
  std::vector<std::string> long_names;   // without the dashes: "org"
  std::string help;                      // first line of the help text
  ValueKind value = ValueKind::None;
  std::string value_name;  // "ORG"
  bool repeatable = false;
  std::vector<std::string> possible_values;

  // Every spelling on the command line: "-o", "--org".
  std::vector<std::string> spellings() const;
};

struct CompletionPositional {
  std::string name;  // the usage form without brackets and dots: "SHELL"
  std::string help;
  bool required = false;
  bool repeats = false;  // takes every remaining word
  std::vector<std::string> possible_values;
};

struct CompletionCommand {
  std::string name;
  std::string about;
  std::vector<CompletionOption> options;
  std::vector<CompletionPositional> positionals;
  std::vector<CompletionCommand> subcommands;

  // The words that name subcommands, possible values of positionals and option spellings: what
  // a word at this level may be.
  std::vector<std::string> candidate_words() const;
  // The spellings of the options that take the next word as their value.
  std::vector<std::string> value_taking_spellings() const;
};

using PossibleValues = std::function<std::span<const std::string>(const CLI::Option&)>;

// The whole tree below `root`, named `program` at the top.
CompletionCommand describe_for_completion(const CLI::App& root, std::string_view program,
                                          const PossibleValues& possible_values);

// Calls `visit` for every command, parents before children, with the names from the top down
// ({"vantrel", "sessions", "list"}).
void for_each_command(const CompletionCommand& root,
                      const std::function<void(const CompletionCommand&, const std::vector<std::string>& path)>& visit);

// The first line of a help text.
std::string first_line(std::string_view text);

}  // namespace vantrel::cli::completion
