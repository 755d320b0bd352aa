/*
 * Reads the command tree into a completion model and hands it to the writer for the chosen shell,
 * so the five writers all start from the same description.
 */
#include "cli/completion/completion_script.hpp"

#include "cli/completion/command_model.hpp"
#include "cli/completion/scripts.hpp"

namespace vantrel::cli {

std::string completion_script(const CommandTree& tree, CompletionShell shell) {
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
  // Reached only with a value outside the enumeration, as each named shell returns above.
  return {};
}

}  // namespace vantrel::cli
