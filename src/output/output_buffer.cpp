/*
 * Collects finished lines of command output and writes them to a stream together. The adders
 * format and paint a line, append it and return the buffer so that calls can be chained; those
 * with a minimum level skip the line when the verbosity is lower. Nothing reaches the stream
 * before flush, while text gives the same content as a string and leaves the buffer as it is.
 */
#include "output/output_buffer.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <vantrel/build_config.hpp>

#include "output/color.hpp"

namespace vantrel::output {

namespace {

constexpr std::size_t kCheckLabelWidth = 10;

// Right-aligns labels of up to 10 bytes; a longer label pushes its value right.
std::string check_padding(std::string_view label) {
  // The sizes are unsigned, so the comparison must come before the subtraction, which would wrap
  // for a long label. "auth" gets 10 - 4 = 6 spaces.
  return std::string(label.size() < kCheckLabelWidth ? kCheckLabelWidth - label.size() : 0, ' ');
}

Color color_of(RowKind kind) {
  switch (kind) {
    case RowKind::Success:
      return Color::Green;
    case RowKind::Warning:
      return Color::Yellow;
    case RowKind::Error:
      return Color::Red;
    case RowKind::Info:
      return Color::Cyan;
    case RowKind::Muted:
      return Color::BrightBlack;
  }
  // Reached only by a value outside the enumerators, which then looks like Muted.
  return Color::BrightBlack;
}

std::error_code last_stream_error() {
  // A stdio call can fail without setting errno; EIO then stands in, since a code of 0 would read
  // as success.
  return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

}  // namespace

// Added at every verbosity, as are blank lines and checks.
OutputBuffer& OutputBuffer::title() {
  lines.push_back(fmt::format("  {} {}", paint("vantrel", {.bold = true}),
                              paint(fmt::format("v{}", build::version), {Color::BrightBlack})));
  return *this;
}

OutputBuffer& OutputBuffer::blank() {
  lines.emplace_back();
  return *this;
}

OutputBuffer& OutputBuffer::line(std::string_view text) {
  return line(1, text);
}

// A minimum of 0 passes at every level; at level 0 a minimum of 1 adds nothing. The chain goes on
// either way.
OutputBuffer& OutputBuffer::line(std::uint8_t min_level, std::string_view text) {
  if (shows(min_level)) lines.push_back(indentation() + std::string(text));
  return *this;
}

OutputBuffer& OutputBuffer::field(std::string_view label, std::string_view value) {
  if (shows(1)) {
    lines.push_back(fmt::format("{}  {} {}", indentation(), paint(fmt::format("{}:", label), {Color::BrightBlack}),
                                paint(value, {Color::Cyan})));
  }
  return *this;
}

OutputBuffer& OutputBuffer::item(std::string_view text) {
  if (shows(1)) {
    lines.push_back(fmt::format("{}  {} {}", indentation(), paint("✓", {Color::Green}), paint(text, {Color::Green})));
  }
  return *this;
}

OutputBuffer& OutputBuffer::warning(std::string_view text) {
  if (shows(1)) {
    lines.push_back(fmt::format("{}  {} {}", indentation(), paint("⚠", {Color::Yellow}), paint(text, {Color::Yellow})));
  }
  return *this;
}

OutputBuffer& OutputBuffer::detail(std::uint8_t min_level, std::string_view text) {
  // The twelve spaces match the value column of the check lines (10 for the label, 2 between) and
  // do not depend on `indent`.
  if (shows(min_level)) lines.push_back(std::string(12, ' ') + std::string(text));
  return *this;
}

OutputBuffer& OutputBuffer::check(std::string_view name, std::string_view value) {
  // The padding is measured on the unpainted name, because colour escapes would count as bytes and
  // shift the column.
  lines.push_back(fmt::format("{}{}  {}", check_padding(name), paint(name, {.color = Color::BrightBlack, .bold = true}),
                              paint(value, {Color::BrightBlack})));
  return *this;
}

// `kind` colours the label alone; the value goes in as given, so a caller may pass text that is
// already painted.
OutputBuffer& OutputBuffer::check_with_detail(std::string_view label, RowKind kind, std::string_view value,
                                              std::optional<std::string_view> detail) {
  std::string detail_text = detail ? "  " + paint(*detail, {Color::BrightBlack}) : std::string();
  lines.push_back(fmt::format("{}{}  {}{}", check_padding(label), paint(label, {.color = color_of(kind), .bold = true}),
                              value, detail_text));
  return *this;
}

std::string OutputBuffer::text() const {
  std::string all;
  for (const std::string& line : lines) {
    all += line;
    all += '\n';
  }
  return all;
}

std::error_code OutputBuffer::flush(std::FILE* out) {
  // The lock is held across all lines and the final flush, so stdio output from other threads
  // cannot land in the middle of the screen.
  flockfile(out);
  std::error_code error;
  for (const std::string& text : lines) {
    // Cleared before each line so that a failure does not report an errno left by an earlier call.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fputc('\n', out) == EOF) {
      error = last_stream_error();
      break;
    }
  }
  // fwrite may only have filled the stream's buffer, so a failed write to the device can first
  // show up here.
  if (!error) {
    errno = 0;
    if (std::fflush(out) != 0) error = last_stream_error();
  }
  funlockfile(out);
  // After a failure the lines stay, and another flush starts again from the first one, even if
  // part of them was already written.
  if (!error) lines.clear();
  return error;
}

}  // namespace vantrel::output
