#pragma once

// The completion script of each shell, written from the command model (command_model.hpp) for
// the program named at its top. Every script completes subcommands, options and the possible
// values of options and positionals, at any depth, hidden commands included. All five find the
// command being completed the same way: walking the words typed so far, a word that names a
// subcommand of the current command descends into it, and an option that takes a value skips
// the word after it.

#include <string>

#include "cli/completion/command_model.hpp"

namespace vantrel::cli::completion {

// A function `_<program>` registered with `complete -F`. Options without possible values fall
// back to bash's default (file name) completion.
std::string render_bash(const CompletionCommand& root);
// A `#compdef` file of `_arguments` functions, one per command; usable with compinit or sourced.
std::string render_zsh(const CompletionCommand& root);
// `complete -c` lines guarded by the current command path.
std::string render_fish(const CompletionCommand& root);
// An argument completer for `edit:completion:arg-completer`, to be evaluated in rc.elv.
std::string render_elvish(const CompletionCommand& root);
// A native argument completer registered with Register-ArgumentCompleter.
std::string render_powershell(const CompletionCommand& root);

}  // namespace vantrel::cli::completion
