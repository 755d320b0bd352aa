#pragma once

#include <string>
#include <string_view>

namespace vantrel::output {

// The text without control characters (C0, DEL and the C1 range U+0080 to U+009F), so that text
// from the service or the agent cannot move the cursor, change colours, clear the screen, write
// to the clipboard or retitle the terminal when it is printed. Everything else, invalid UTF-8
// included, is kept as it is.
std::string without_control_characters(std::string_view text);

// The same for a message of several lines: its line feeds stay.
std::string lines_without_control_characters(std::string_view text);

}  // namespace vantrel::output
