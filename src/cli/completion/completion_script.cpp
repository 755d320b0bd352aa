#include "cli/completion/completion_script.hpp"

#include "cli/command_tree.hpp"
#include "cli/completion/command_model.hpp"
#include "cli/completion/scripts.hpp"
#include "errors/app_error.hpp"

namespace vantrel::cli {

std::string completion_script(CompletionShell shell) {
  const CommandTree tree;
  const auto root = completion::describe_for_completion(
      tree.root(), "vantrel", [&tree](const CLI::Option& option) { return tree.possible_values(option); });
  switch (shell) {
    case CompletionShell::Bash:
      return completion::render_bash(root);
    case CompletionShell::Elvish:
      return completion::render_elvish(root);
    case CompletionShell::Fish:
      return completion::render_fish(root);
    case CompletionShell::Powershell:
      return completion::render_powershell(root);
    case CompletionShell::Zsh:
      return completion::render_zsh(root);
  }
  return {};
}

void write_completion_script(CompletionShell shell, std::ostream& out) {
  out << completion_script(shell);
  out.flush();
  if (!out) throw AppError::io("failed to write the completion script to standard output");
}

}  // namespace vantrel::cli
