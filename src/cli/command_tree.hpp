#pragma once

// A command definition built fresh by each CommandTree: the root, the commands that `add_commands`
// declares on it, and the conventions every command shares (conventions.hpp).
//
// The parse builds one, and so can the completion-script generator, which walks the CLI11 objects:
//
//   CommandTree tree(add_commands);
//   const CLI::App& root = tree.root();
//   root.get_subcommands({})          every subcommand, hidden ones (`internal`) included, in help
//                                     order; each command with subcommands ends with `help`
//                                     (`is_help_command`)
//   app.get_options({})               every argument in help order, -h/--help and -V/--version last
//   option.get_snames(), get_lnames() the names without dashes ("o", "org"); don't use
//                                     get_name(false, true), which shows internal markers
//   option.get_positional()           a positional argument; its get_name() is its usage form
//                                     ("<ID>", "[GOAL]...")
//   option.get_expected_max() == 0    a switch; get_expected_min() == 0 with max 1: optional value
//   option.get_type_name()            the value name ("ORG")
//   tree.possible_values(option)      the accepted words of a choice, empty for free text
//   CommandTree::is_hidden(app/option) left out of help (still parsed when named)

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"

namespace vantrel::cli {

class HelpFormatter;

// Declares a program's commands on the root: the one place that lists them. The root is created
// with no description and may be given one.
using AddCommands = std::function<void(CLI::App& root, TreeState& tree)>;

class CommandTree {
 public:
  explicit CommandTree(const AddCommands& add_commands);
  ~CommandTree();
  CommandTree(CommandTree&&) noexcept;
  CommandTree& operator=(CommandTree&&) noexcept;

  CLI::App& root() { return *root_; }
  const CLI::App& root() const { return *root_; }

  // The words a choice accepts, in the order help lists them; empty for any other argument.
  std::span<const std::string> possible_values(const CLI::Option& option) const;
  // The default that help shows beside the option, if it has one.
  std::optional<std::string> shown_default(const CLI::Option& option) const;
  static bool is_hidden(const CLI::App& command);
  static bool is_hidden(const CLI::Option& option);

  // The name that usage lines start with (default "vantrel").
  void set_program_name(std::string name);
  // The help text and the usage line ("Usage: vantrel lsp [OPTIONS] <COMMAND>"); `styled` text
  // carries the help colours as escapes.
  std::string help(const CLI::App& command, bool styled = false) const;
  std::string usage_line(const CLI::App& command, bool styled = false) const;

  // Where the tree's callbacks put what the parse found.
  TreeState& state() { return *state_; }

 private:
  std::unique_ptr<TreeState> state_;
  std::shared_ptr<HelpFormatter> formatter_;
  std::unique_ptr<CLI::App> root_;
};

// The `help` subcommand that each command with subcommands ends with; it never reaches a record.
bool is_help_command(const CLI::App& command);

// Whether the command has named subcommands.
bool has_subcommands(const CLI::App& command);

}  // namespace vantrel::cli
