#pragma once

// `vantrel completions <SHELL>`: the completion script of the whole program on standard output.

#include "cli/cli_fwd.hpp"
#include "cli/command_tree.hpp"
#include "cli/completion/completion_script.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::completions {

struct Completions {
  cli::CompletionShell shell = cli::CompletionShell::Bash;
  friend bool operator==(const Completions&, const Completions&) = default;
};

// Writes the script of the tree that `whole_program` adds (the program's every command) and
// nothing else; a terminal that cannot take it fails with Io.
void run_completions(const Completions& args, CommandContext& context, const cli::AddCommands& whole_program);

struct CompletionsHandlers {
  Handler<Completions> write;  // empty: run_completions over add_completions_command's tree
};

// The command's tree is the whole program's, which includes this command: the program hands in
// what adds it.
void add_completions_command(CLI::App& root, cli::TreeState& tree, cli::AddCommands whole_program,
                             CompletionsHandlers handlers = {});

}  // namespace vantrel::commands::completions
