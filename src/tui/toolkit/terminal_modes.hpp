#pragma once
// The terminal's modes and the escape sequences that switch them, and the writes that carry them.
// Nothing here runs on its own: the full-screen interface decides the order (tui/interface).
//
//   toolkit::enable_raw_mode(STDIN_FILENO);                 // throws AppError (Terminal)
//   toolkit::write_all(STDOUT_FILENO, toolkit::enter_alternate_screen);
//   ...
//   toolkit::disable_raw_mode();                             // the settings saved by enable
//

#include <string>
#include <string_view>

namespace vantrel::tui::toolkit {

inline constexpr std::string_view enter_alternate_screen = "\x1b[?1049h";
inline constexpr std::string_view leave_alternate_screen = "\x1b[?1049l";
inline constexpr std::string_view enable_bracketed_paste = "\x1b[?2004h";
inline constexpr std::string_view disable_bracketed_paste = "\x1b[?2004l";
// DEC private mode 1007: in the alternate screen the terminal turns the wheel into cursor keys.
inline constexpr std::string_view enable_alternate_scroll = "\x1b[?1007h";
inline constexpr std::string_view disable_alternate_scroll = "\x1b[?1007l";
// Mouse reporting: clicks and the wheel (1000) in the SGR encoding (1006), which has no limit on
// columns and rows; the interface adds drags (1002) or all motion (1003) when the agent asks for
// them. Turning it off also ends the other two tracking modes.
inline constexpr std::string_view enable_mouse = "\x1b[?1000h\x1b[?1006h";
inline constexpr std::string_view disable_mouse = "\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?1006l";
// Focus reporting (1004): the terminal sends CSI I and CSI O as it gains and loses the focus. On
// only while the agent asked for it.
inline constexpr std::string_view enable_focus_reports = "\x1b[?1004h";
inline constexpr std::string_view disable_focus_reports = "\x1b[?1004l";
// xterm window operations 22;0 and 23;0: push and pop the window and icon title.
inline constexpr std::string_view push_title = "\x1b[22;0t";
inline constexpr std::string_view pop_title = "\x1b[23;0t";
inline constexpr std::string_view show_cursor = "\x1b[?25h";
inline constexpr std::string_view hide_cursor = "\x1b[?25l";
inline constexpr std::string_view clear_screen = "\x1b[2J";

// OSC 0 with the title and BEL. Control characters of the title are left out, so a title made
// from a directory name cannot end the sequence early or start another.
std::string set_title(std::string_view title);

// Saves the terminal settings of `fd` (once; a second call keeps the first saved settings) and
// switches it to raw mode: no echo, no line editing, no signals from keys, no output processing,
// 8-bit characters, reads return after one byte. Throws AppError (Terminal) when `fd` is no
// terminal or the settings cannot be changed.
void enable_raw_mode(int fd);
// Restores the saved settings; does nothing when raw mode is not on. Throws AppError (Terminal).
void disable_raw_mode();
// Whether enable_raw_mode is in effect.
bool raw_mode_enabled();

// Writes every byte (retrying interrupted and partial writes; waiting while a non-blocking
// descriptor is full). Throws AppError (Terminal) with the system's reason.
void write_all(int fd, std::string_view bytes);

// The terminal's size of `fd` (columns, rows); throws AppError (Terminal) when it cannot be read.
struct TerminalSize {
  unsigned short columns = 0;
  unsigned short rows = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};
TerminalSize terminal_size(int fd);

}  // namespace vantrel::tui::toolkit
