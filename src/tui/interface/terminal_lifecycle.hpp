#pragma once
// Taking the user's terminal over for the interface and giving it back, in a fixed order.
//
//   auto terminal = tui::enter_interface(io, no_title, title);    // throws AppError; on a
//   ...                                                            // failure nothing stays changed
//   tui::restore_terminal(io, no_title);                           // every path, failures ignored
//
// Entering: raw mode (on the input); then, with a guard that undoes them if a later step fails,
// ESC[?1049h ESC[?2004h, ESC[?1007h and the toolkit's terminal object (on the output, which reads
// the size); then, unless no_title, ESC[22;0t and the OSC 0 title (failures ignored).
// Restoring: raw mode off; ESC[?1007l; unless no_title ESC[23;0t; ESC[?2004l ESC[?1049l; the
// cursor shown. Mouse reporting is never requested.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tui/toolkit/terminal.hpp"

namespace vantrel::tui {

struct TerminalIo {
  int input_fd = 0;
  int output_fd = 1;
  int error_fd = 2;
};

// "{program} ~> {directory}", or the program alone when the directory name is empty. The program
// is the last component of the process's first argument ("vantrel" without one, or when that is
// no plain name); the directory the last component of the working directory (empty for the root
// or when it cannot be read). Invalid UTF-8 is replaced.
std::string window_title(const std::optional<std::string>& first_argument,
                         const std::optional<std::filesystem::path>& working_directory);

// The process's first argument, from /proc/self/cmdline.
std::optional<std::string> process_first_argument();

std::unique_ptr<toolkit::Terminal> enter_interface(const TerminalIo& io, bool no_title, std::string_view title);

void restore_terminal(const TerminalIo& io, bool no_title) noexcept;

}  // namespace vantrel::tui
