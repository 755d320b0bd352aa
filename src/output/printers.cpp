/*
 * Builds single marked lines, label and value lines, and headings as strings, without writing them
 * anywhere. The caller passes an OutputMode, usually a snapshot from current(), and the functions
 * choose symbols, separators and colours from it alone, so the same arguments and mode give the
 * same layout.
 */
#include "output/printers.hpp"

#include <fmt/format.h>

#include <optional>

#include "output/color.hpp"
#include "output/switches.hpp"

namespace vantrel::output {

namespace {

struct MarkLook {
  std::string_view symbol;
  std::string_view marker;
  Color mark_color;
  // Empty for a message that keeps the terminal's own colour, as Progress does.
  std::optional<Color> message_color;
};

MarkLook look_of(Mark mark) {
  switch (mark) {
    case Mark::Success:
      return {"✓", "[OK]", Color::Green, Color::Green};
    case Mark::Failure:
      return {"✗", "[!!]", Color::Red, Color::Red};
    case Mark::Skipped:
      return {"◇", "[--]", Color::BrightBlack, Color::BrightBlack};
    case Mark::Progress:
      return {"●", "[..]", Color::Cyan, std::nullopt};
  }
  return {"●", "[..]", Color::Cyan, std::nullopt};
}

}  // namespace

// Reads the switches and the environment anew on each call, so a stored result does not follow
// later changes.
OutputMode OutputMode::current() {
  return OutputMode{.colors = colors_enabled(),
                    .plain = plain_output(),
                    .dumb_terminal = is_dumb_terminal(),
                    .escapes = color_escapes_enabled()};
}

std::string marked_line(Mark mark, std::string_view message, const OutputMode& mode) {
  const MarkLook look = look_of(mark);
  // Colours off wins over the other settings: the marker is used and nothing is painted, whatever
  // `escapes` says.
  if (!mode.colors) return fmt::format("  {} {}\n", look.marker, message);
  std::string_view sign = mode.ascii() ? look.marker : look.symbol;
  return fmt::format("  {} {}\n", paint(sign, {look.mark_color}, mode.escapes),
                     paint(message, {look.message_color}, mode.escapes));
}

std::string field_line(std::string_view label, std::string_view value, const OutputMode& mode) {
  if (!mode.colors) return fmt::format("  {} : {}\n", label, value);
  std::string painted_label = paint(label, {Color::BrightBlack}, mode.escapes);
  std::string painted_value = paint(value, {Color::Cyan}, mode.escapes);
  // With colours on, ASCII mode changes only the separator; label and value are still painted.
  if (mode.ascii()) return fmt::format("  {} : {}\n", painted_label, painted_value);
  return fmt::format("  {} {} {}\n", painted_label, paint("→", {Color::BrightBlack}, mode.escapes), painted_value);
}

std::string heading_lines(std::string_view text, const OutputMode& mode) {
  std::string heading = mode.colors ? paint(text, {.bold = true}, mode.escapes) : std::string(text);
  return fmt::format("\n  {}\n\n", heading);
}

}  // namespace vantrel::output
