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

// The one-line marks: "  ✓ message" and its siblings. With colours off they are the markers
// "[OK]", "[!!]", "[--]" and "[..]" uncoloured; under --plain or a dumb terminal the markers,
// coloured.
//   Success: green ✓ / [OK], green message      Failure: red ✗ / [!!], red message
//   Skipped: bright black ◇ / [--], likewise    Progress: cyan ● / [..], plain message
// field_line: "  label → value" (or "  label : value" in ASCII or without colours).
// heading_lines: a section heading: an empty line, "  text" (bold with colours), an empty line.
// Each text ends with a newline; a command writes it through its output::Terminal, in the
// terminal's mode().
enum class Mark { Success, Failure, Skipped, Progress };
std::string marked_line(Mark mark, std::string_view message, const OutputMode& mode);
std::string field_line(std::string_view label, std::string_view value, const OutputMode& mode);
std::string heading_lines(std::string_view text, const OutputMode& mode);

}  // namespace vantrel::output
