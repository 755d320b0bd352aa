#pragma once

// Reading the process arguments against a command definition, without ending the process: the
// caller decides what to do with a request to print and exit.
//
//   ParseOutcome outcome = parse_command_line(arguments, add_commands, style_for_terminals());
//   if (auto* exit = std::get_if<ParseExit>(&outcome)) { print exit->text; exit with exit->status }
//   Parsed& parsed = std::get<Parsed>(outcome);   // the global flags and what the command delivered

#include <any>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/tree_state.hpp"

namespace vantrel::cli {

// Text to print before exiting with `status`: help and the version on standard output with 0;
// a command-line error, and the help of a family given no word, on standard error with 2.
struct ParseExit {
  std::string text;
  bool to_stderr = false;
  int status = 0;

  friend bool operator==(const ParseExit&, const ParseExit&) = default;
};

// A command line that names something to run.
struct Parsed {
  GlobalFlags flags;
  std::any delivered;  // what the chosen command's callback delivered (TreeState::delivered)
};

using ParseOutcome = std::variant<Parsed, ParseExit>;

// Whether the text for each stream may carry the help colours as escapes.
struct TextStyle {
  bool stdout_styled = false;
  bool stderr_styled = false;
};

// `arguments` are the process arguments, the program path first. A parse that succeeds without
// any command delivering something is refused as a missing subcommand.
ParseOutcome parse_command_line(const std::vector<std::string>& arguments, const AddCommands& add_commands,
                                TextStyle style = {});

// Colours follow the stream that the text goes to, by the terminal-colour rule of the output layer.
TextStyle style_for_terminals();

}  // namespace vantrel::cli
