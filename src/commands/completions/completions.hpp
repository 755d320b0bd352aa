#pragma once

// `vantrel completions <SHELL>`: the completion script of the whole program on standard output.

#include "cli/cli_fwd.hpp"
#include "cli/completion/completion_script.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::completions {

struct Completions {
  cli::CompletionShell shell = cli::CompletionShell::Bash;
  friend bool operator==(const Completions&, const Completions&) = default;
};

// Writes the script of the program's tree and nothing else; a terminal that cannot take it
// fails with Io.
void run_completions(const Completions& args, CommandContext& context);

struct CompletionsHandlers {
  Handler<Completions> write = run_completions;
};

void add_completions_command(CLI::App& root, cli::TreeState& tree, CompletionsHandlers handlers = {});

}  // namespace vantrel::commands::completions
