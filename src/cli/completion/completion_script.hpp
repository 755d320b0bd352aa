#pragma once

// The completion script of a whole command tree, hidden commands included, for the command
// name "vantrel".
//
//   std::string script = completion_script(CommandTree(add_commands), CompletionShell::Zsh);

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/command_tree.hpp"

namespace vantrel::cli {

enum class CompletionShell : std::uint8_t { Bash, Elvish, Fish, Powershell, Zsh };

// The shell names on the command line, indexed by the enumeration's value.
inline constexpr std::array<std::string_view, 5> completion_shell_words{"bash", "elvish", "fish", "powershell", "zsh"};

inline constexpr std::string_view word_of(CompletionShell shell) {
  return completion_shell_words[static_cast<std::size_t>(shell)];
}

std::string completion_script(const CommandTree& tree, CompletionShell shell);

}  // namespace vantrel::cli
