#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantrel::output {

// The colour of a check_with_detail label.
enum class RowKind { Success, Warning, Error, Info, Muted };

// One screen of command output, built line by line and written at once by flush().
// Lines are filtered by verbosity: an adder with a minimum level adds its line only when
// `level` is at least that minimum. Colours are applied as lines are added (by the colour
// escapes rule, see color.hpp); the symbols are always the Unicode ones.
//
//   OutputBuffer screen{.level = 1};
//   screen.title().blank().field("Org", "acme").check("auth", "signed in");
//   if (auto error = screen.flush()) ...
struct OutputBuffer {
  std::vector<std::string> lines;  // without line ends, in the order added
  std::size_t indent = 0;          // two spaces per step before line, field, item, warning
  std::uint8_t level = 0;

  OutputBuffer& title();                      // "  vantrel v0.2.3"
  OutputBuffer& blank();                      // ""
  OutputBuffer& line(std::string_view text);  // indentation + text, minimum 1
  OutputBuffer& line(std::uint8_t min_level, std::string_view text);
  OutputBuffer& field(std::string_view label, std::string_view value);  // "  label: value", minimum 1
  OutputBuffer& item(std::string_view text);                            // "  ✓ text" in green, minimum 1
  OutputBuffer& warning(std::string_view text);                         // "  ⚠ text" in yellow, minimum 1
  OutputBuffer& detail(std::uint8_t min_level, std::string_view text);  // twelve spaces + text
  // Label right-aligned in 10 columns, two spaces, the value. Always added.
  OutputBuffer& check(std::string_view name, std::string_view value);
  OutputBuffer& check_with_detail(std::string_view label, RowKind kind, std::string_view value,
                                  std::optional<std::string_view> detail = std::nullopt);

  // Every line with a newline after it.
  std::string text() const;

  // Writes every line with a newline to `out` under its lock, then flushes it. On success the
  // buffer is empty; on failure it returns the system's error and keeps the lines.
  std::error_code flush(std::FILE* out = stdout);

 private:
  bool shows(std::uint8_t min_level) const { return level >= min_level; }
  std::string indentation() const { return std::string(indent * 2, ' '); }
};

}  // namespace vantrel::output
