/*
 * Declares the completions command; its default handler keeps `whole_program` and builds the tree
 * from it only when run.
 */
#include "cli/arguments.hpp"
#include "commands/command_builder.hpp"
#include "commands/completions/completions.hpp"
#include "errors/app_error.hpp"

namespace vantrel::commands::completions {

void run_completions(const Completions& args, CommandContext& context, const cli::AddCommands& whole_program) {
  // The script is complete before the first write, so a failure while building it prints nothing.
  const std::string script = cli::completion_script(cli::CommandTree(whole_program), args.shell);
  if (context.terminal.out(script)) throw AppError::io("failed to write the completion script to standard output");
}

void add_completions_command(CLI::App& root, cli::TreeState& tree, cli::AddCommands whole_program,
                             CompletionsHandlers handlers) {
  if (!handlers.write) {
    handlers.write = [whole_program = std::move(whole_program)](const Completions& args, CommandContext& context) {
      run_completions(args, context, whole_program);
    };
  }
  auto [completions, record] =
      add_command<Completions>(root, "completions", "Generate shell completions", tree, handlers.write);
  cli::CompletionShell& shell = record.shell;
  // The position of the chosen word is cast straight to the enum: `cli::completion_shell_words`
  // must list the shells in the order of CompletionShell's values, starting at zero.
  cli::add_choice(completions, tree, "<SHELL>", "Shell to generate completions for", cli::completion_shell_words,
                  [&shell](std::size_t index) { shell = static_cast<cli::CompletionShell>(index); })
      ->required();
}

}  // namespace vantrel::commands::completions
