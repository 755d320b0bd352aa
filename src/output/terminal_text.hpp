#pragma once

#include <string>
#include <string_view>

namespace vantrel::output {

// The text without control characters (C0, DEL and the C1 range U+0080 to U+009F) and without the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), so that
// text from the service or the agent cannot move the cursor, change colours, clear the screen,
// write to the clipboard, retitle the terminal or show itself in another order than it is
// stored when it is printed. Everything else, invalid UTF-8 included, is kept as it is.
std::string without_control_characters(std::string_view text);

// The same for a message of several lines: its line feeds stay.
std::string lines_without_control_characters(std::string_view text);

// The same for a document written to a file from such text (a plan, a context file): its line
// feeds and tabs stay, so that `cat` of the file cannot replay escape sequences either.
std::string document_without_control_characters(std::string_view text);

}  // namespace vantrel::output
