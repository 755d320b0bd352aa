/*
 * Switches the terminal into the interface's modes and back, and works out the window title.
 * enter_interface and restore_terminal are a pair and need the same `io` and `no_title`. Undoing
 * is split into separate steps through ignore_failure, so one failed write doesn't stop the rest.
 */
#include "tui/interface/terminal_lifecycle.hpp"

#include <fstream>
#include <iterator>

#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "text/utf8.hpp"
#include "tui/toolkit/terminal_modes.hpp"

namespace vantrel::tui {

namespace {

// Trailing slashes are dropped first, so "/home/work/" gives "work". A lone "/" is kept by the
// loop but gives an empty string, as nothing follows its slash.
std::string last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// One step of putting the terminal back: a failure is logged and the next step still runs.
void ignore_failure(const auto& step) noexcept {
  try {
    step();
  } catch (...) {
    try {
      output::debug_logger::log_error("terminal", "a step of restoring the terminal failed");
    } catch (...) {
      // Not even the log can be written; the restoring goes on.
    }
  }
}

}  // namespace

// "/usr/bin/tool" in "/home/work" gives "tool ~> work"; in "/" it gives "tool". Names such as "."
// and ".." say nothing about the place and count as missing.
std::string window_title(const std::optional<std::string>& first_argument,
                         const std::optional<std::filesystem::path>& working_directory) {
  std::string program = "vantrel";
  if (first_argument) {
    const std::string name = last_component(*first_argument);
    if (!name.empty() && name != "." && name != ".." && name != "/") program = text::decode_utf8_lossy(name);
  }
  std::string directory;
  if (working_directory) {
    const std::string path = working_directory->native();
    const std::string name = last_component(path);
    if (!name.empty() && name != "/" && name != "." && name != "..") directory = text::decode_utf8_lossy(name);
  }
  return directory.empty() ? program : program + " ~> " + directory;
}

// Arguments in that file are separated by NUL bytes, so reading up to the first NUL gives the
// program's name as it was started. Where the file can't be opened, the result is nullopt.
std::optional<std::string> process_first_argument() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return std::nullopt;
  std::string first;
  if (!std::getline(in, first, '\0') || first.empty()) return std::nullopt;
  return first;
}

std::unique_ptr<toolkit::Terminal> enter_interface(const TerminalIo& io, bool no_title, std::string_view title) {
  // Stands outside the guard: if it throws, nothing has been written to the output yet.
  toolkit::enable_raw_mode(io.input_fd);
  std::unique_ptr<toolkit::Terminal> terminal;
  try {
    toolkit::write_all(io.output_fd,
                       std::string(toolkit::enter_alternate_screen) + std::string(toolkit::enable_bracketed_paste));
    toolkit::write_all(io.output_fd, toolkit::enable_alternate_scroll);
    toolkit::write_all(io.output_fd, toolkit::enable_mouse);
    terminal = std::make_unique<toolkit::Terminal>(io.output_fd);
  } catch (...) {
    // The set-up guard: undo what may have been entered.
    ignore_failure([] { toolkit::disable_raw_mode(); });
    ignore_failure([&] { toolkit::write_all(io.output_fd, toolkit::disable_mouse); });
    ignore_failure([&] { toolkit::write_all(io.output_fd, toolkit::disable_focus_reports); });
    ignore_failure([&] { toolkit::write_all(io.output_fd, toolkit::disable_alternate_scroll); });
    ignore_failure([&] {
      toolkit::write_all(io.output_fd,
                         std::string(toolkit::disable_bracketed_paste) + std::string(toolkit::leave_alternate_screen));
    });
    throw;
  }
  // Past the guard on purpose: a title that can't be set doesn't cost the user the interface. The
  // old title is pushed before the new one is set, so that restoring can pop it.
  if (!no_title) {
    ignore_failure(
        [&] { toolkit::write_all(io.output_fd, std::string(toolkit::push_title) + toolkit::set_title(title)); });
  }
  output::debug_logger::log_tui("terminal", "entered");
  return terminal;
}

// Being noexcept, it can be called inside a catch block without replacing the exception being
// handled. Raw mode goes first and needs no write to the output, so the input recovers even when
// the output is broken.
void restore_terminal(const TerminalIo& io, bool no_title) noexcept {
  ignore_failure([] { toolkit::disable_raw_mode(); });
  ignore_failure([&] { toolkit::write_all(io.output_fd, toolkit::disable_mouse); });
  ignore_failure([&] { toolkit::write_all(io.output_fd, toolkit::disable_focus_reports); });
  ignore_failure([&] { toolkit::write_all(io.output_fd, toolkit::disable_alternate_scroll); });
  // Popped under the same condition as it was pushed; otherwise a title saved by another program
  // could be taken off the terminal's stack.
  if (!no_title) ignore_failure([&] { toolkit::write_all(io.output_fd, toolkit::pop_title); });
  ignore_failure([&] {
    toolkit::write_all(io.output_fd,
                       std::string(toolkit::disable_bracketed_paste) + std::string(toolkit::leave_alternate_screen));
  });
  ignore_failure([&] { toolkit::write_all(io.output_fd, toolkit::show_cursor); });
}

}  // namespace vantrel::tui
