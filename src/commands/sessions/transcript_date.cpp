/*
 * Parses a calendar date strictly from left to right: each step takes its digits and separator off
 * the front of one shared view, so the order of the calls is the order of the text. The check
 * against the real calendar comes last.
 */
#include "commands/sessions/transcript_date.hpp"

#include <charconv>

namespace vantrel::commands::sessions::session_import {
namespace {

// A field of `min`..`max` digits ending at `separator` (or at the end when it is 0).
std::optional<unsigned> field(std::string_view& text, std::size_t min, std::size_t max, char separator) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits < min || digits > max) return std::nullopt;
  unsigned value = 0;
  // The digit count is capped first, at 4 for the longest field, so the number fits and the
  // conversion result needs no check.
  std::from_chars(text.data(), text.data() + digits, value);
  text.remove_prefix(digits);
  if (separator != 0) {
    if (text.empty() || text.front() != separator) return std::nullopt;
    text.remove_prefix(1);
  } else if (!text.empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::chrono::sys_days> parse_calendar_date(std::string_view text) {
  const std::optional<unsigned> year = field(text, 4, 4, '-');
  if (!year) return std::nullopt;
  const std::optional<unsigned> month = field(text, 1, 2, '-');
  if (!month) return std::nullopt;
  const std::optional<unsigned> day = field(text, 1, 2, 0);
  if (!day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                         std::chrono::day(*day)};
  // Catches what the digit counts let through: 2023-02-30 passes all three fields but is no real
  // day.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

}  // namespace vantrel::commands::sessions::session_import
