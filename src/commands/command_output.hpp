#pragma once

// Two rules of every command's own output: a write that fails is an error, and text from the
// service, a repository or the agent reaches the terminal without control characters.
//
//   print(context.terminal, "  Tasks for " + terminal.paint(shown(name), bold) + "\n");

#include <string>
#include <string_view>
#include <vector>

#include "output/terminal.hpp"

namespace vantrel::commands {

// Writes the text on standard output; a failed write is thrown as Io, so a command whose output
// was lost does not end as a success.
void print(output::Terminal& terminal, std::string_view text);

// Text from outside as it may reach the terminal: without control characters (escape sequences
// cannot move the cursor, recolour or retitle the terminal).
std::string shown(std::string_view text);

// The same for a line of a document that is shown as it is: its tabs stay.
std::string shown_keeping_tabs(std::string_view text);

// The texts joined by ", ", each shown as above.
std::string joined_texts(const std::vector<std::string>& texts);

}  // namespace vantrel::commands
