#pragma once

// The terminal requests that are not colours: a cleared line, a hyperlink (OSC 8) and a
// clipboard write (OSC 52). Callers decide that standard output is a terminal before they use a hyperlink;
// copy_to_clipboard checks it itself.
//
//   terminal.out(output::hyperlink(link, terminal.paint(link, cyan)) + "\n");
//   bool copied = output::copy_to_clipboard(terminal, link);

#include <string>
#include <string_view>

#include "output/terminal.hpp"

namespace vantrel::output {

// CR, then ESC "[2K": back to the start of the line and the line erased, so that a progress line
// replaces the one before it.
inline constexpr std::string_view kClearLine = "\r\x1b[2K";

// ESC "]8;;" target ESC "\" text ESC "]8;;" ESC "\": `text` shown as a link to `target`. The
// target loses its control characters, so that it cannot end the sequence early; `text` is
// written as given (it may already carry colour escapes).
std::string hyperlink(std::string_view target, std::string_view text);

// ESC "]52;c;" Base64 of the bytes, then BEL: asks the terminal to put the bytes on the clipboard.
std::string clipboard_request(std::string_view bytes);

// Writes clipboard_request(bytes) on the terminal's standard output. Whether it was written:
// false, and nothing written, when standard output is not a terminal; false when the write
// failed. The terminal, not the program, decides whether the clipboard changes.
bool copy_to_clipboard(Terminal& terminal, std::string_view bytes);

}  // namespace vantrel::output
