#pragma once

// The program's command line: every family, and the parse that turns the process arguments into
// the one Invocation to run.
//
//   ProgramParse parse = parse_program(arguments, cli::style_for_terminals());
//   if (auto* exit = std::get_if<cli::ParseExit>(&parse)) … print and exit
//   ProgramLine& line = std::get<ProgramLine>(parse);
//   line.invocation.run(context);

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/parse.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands {

// Adds the program's commands to the root, in the order of `vantrel --help`: the one list of the
// families. The bare program (no subcommand) runs the status overview.
void build_program(CLI::App& root, cli::TreeState& tree);

// The words that name the families, in the same order.
std::vector<std::string_view> family_names();

// A command line that names something to run.
struct ProgramLine {
  cli::GlobalFlags flags;
  Invocation invocation;
};

using ProgramParse = std::variant<ProgramLine, cli::ParseExit>;

// Parses the process arguments (the program path first) against the commands that
// `add_commands` declares, each of which delivers an Invocation.
ProgramParse parse_commands(const std::vector<std::string>& arguments, const cli::AddCommands& add_commands,
                            cli::TextStyle style = {});

// parse_commands over the whole program. A line that names a family parses against the root and
// that family alone, with the same outcome.
ProgramParse parse_program(const std::vector<std::string>& arguments, cli::TextStyle style = {});

}  // namespace vantrel::commands
