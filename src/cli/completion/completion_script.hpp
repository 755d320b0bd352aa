#pragma once

// `vantrel completions <SHELL>`: the completion script of the whole command tree, hidden
// commands included, for the command name "vantrel".

#include <ostream>
#include <string>

#include "cli/account_records.hpp"

namespace vantrel::cli {

std::string completion_script(CompletionShell shell);

// Writes the script and nothing else; a stream that cannot be written fails with Io.
void write_completion_script(CompletionShell shell, std::ostream& out);

}  // namespace vantrel::cli
