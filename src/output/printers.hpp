#pragma once

#include <string>
#include <string_view>

namespace vantrel::output {

// What decides the look of a printed line, read from the process by current().
struct OutputMode {
  bool colors = false;         // colors_enabled(): symbols rather than bracketed markers
  bool plain = false;          // --plain was given
  bool dumb_terminal = false;  // TERM is "dumb"
  bool escapes = false;        // painted text carries escape sequences

  // ASCII drawing: the thin banner, and (when colours are on) markers instead of symbols.
  bool ascii() const { return plain || dumb_terminal; }

  static OutputMode current();
};

// The one-line printers: "  ✓ message" and its siblings, written to stdout. With colours off
// they print the markers "[OK]", "[!!]", "[--]" and "[..]" uncoloured; under --plain or a dumb
// terminal the markers, coloured.
void print_success(std::string_view message);   // green ✓ / [OK], green message
void print_failure(std::string_view message);   // red ✗ / [!!], red message
void print_skipped(std::string_view message);   // bright black ◇ / [--], bright black message
void print_progress(std::string_view message);  // cyan ● / [..], plain message

// "  label → value" (or "  label : value" in ASCII or without colours).
void print_field(std::string_view label, std::string_view value);

// A section heading: an empty line, "  text" (bold with colours), an empty line.
void print_indented(std::string_view text);

// The texts the printers write (each ends with a newline), for a given mode.
enum class Mark { Success, Failure, Skipped, Progress };
std::string marked_line(Mark mark, std::string_view message, const OutputMode& mode);
std::string field_line(std::string_view label, std::string_view value, const OutputMode& mode);
std::string heading_lines(std::string_view text, const OutputMode& mode);

}  // namespace vantrel::output
