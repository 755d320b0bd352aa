/*
 * Parses the time windows and formats the texts that session listings show. Input goes through
 * small parsers that return nothing on bad text, and arithmetic on a typed count is checked before
 * its result is used. Durations and ages share one whole-second difference, so both round in the
 * same way. Tables are laid out in two passes: all cells are measured first, then each row is
 * rendered with the final widths.
 */
#include "commands/sessions/format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "text/display_width.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::commands::sessions::format {
namespace {

using std::chrono::sys_days;
using std::chrono::sys_seconds;

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3'600;
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kWeek = 604'800;
// The age from which relative_time prints a date instead of a number of days.
constexpr std::int64_t kRecentAge = 14 * kDay;

// The instants a window may start at: the years RFC 3339 can write.
constexpr std::chrono::year_month_day kFirstDay{std::chrono::year{0}, std::chrono::January, std::chrono::day{1}};
constexpr std::chrono::year_month_day kLastDay{std::chrono::year{9999}, std::chrono::December, std::chrono::day{31}};

// Negative, since the year 0 lies before the 1970 epoch: -62167219200.
std::int64_t first_second() {
  return sys_seconds(sys_days(kFirstDay)).time_since_epoch().count();
}
std::int64_t last_second() {
  // The day converts to its midnight, so a day less one second is added to reach 23:59:59.
  return sys_seconds(sys_days(kLastDay)).time_since_epoch().count() + kDay - 1;
}

// A plain range test: the locale plays no part, and a char with a negative value is simply not a
// digit.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal integer: one optional sign, then one or more ASCII digits, within a signed 64-bit value.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
  bool negative = false;
  // Only one sign is removed. A lone "-" leaves an empty text and "--5" leaves "-5"; both are
  // rejected below.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated negatively, so that the smallest value fits too.
  std::int64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    // The builtins return true when the result does not fit. For "42" the value goes from 0 to -4
    // to -42, and the sign is settled after the loop.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  if (negative) return value;
  // Reached by "9223372036854775808" without a minus: its positive value does not fit, so negating
  // it would overflow.
  if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -value;
}

// now minus count units, when the count is a decimal integer and the start stays in range.
std::optional<Instant> window_start(std::string_view count_text, std::int64_t unit_seconds, const Instant& now) {
  // For "7d" the span is 7 * 86400 = 604800 seconds. For "-2h" it is -7200, which puts the start
  // two hours after now.
  const std::optional<std::int64_t> count = signed_decimal(count_text);
  if (!count) return std::nullopt;
  std::int64_t span = 0;
  std::int64_t start = 0;
  if (__builtin_mul_overflow(*count, unit_seconds, &span)) return std::nullopt;
  if (__builtin_sub_overflow(now.unix_seconds(), span, &start)) return std::nullopt;
  // Also keeps the result within the four-digit years that utc_date writes.
  if (start < first_second() || start > last_second()) return std::nullopt;
  return Instant{sys_seconds(std::chrono::seconds(start)), now.nanoseconds};
}

// Digits only, at least `min` and at most `max` of them.
std::optional<unsigned> bounded_number(std::string_view text, std::size_t min, std::size_t max) {
  // The upper limit also protects `value`: the callers allow at most four digits, which cannot
  // overflow an unsigned.
  if (text.size() < min || text.size() > max) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// "YYYY-MM-DD" (the month and day may have one digit) at 00:00:00 UTC; none for an impossible date.
std::optional<Instant> calendar_date(std::string_view text) {
  // "2026-1-5" has its dashes at 4 and 6 and splits into 2026, 1 and 5. A leading dash gives an
  // empty year, and a third dash ends up in the day text; bounded_number rejects both.
  const std::size_t first_dash = text.find('-');
  if (first_dash == std::string_view::npos) return std::nullopt;
  const std::size_t second_dash = text.find('-', first_dash + 1);
  if (second_dash == std::string_view::npos) return std::nullopt;
  const auto year = bounded_number(text.substr(0, first_dash), 1, 4);
  const auto month = bounded_number(text.substr(first_dash + 1, second_dash - first_dash - 1), 1, 2);
  const auto day = bounded_number(text.substr(second_dash + 1), 1, 2);
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                         std::chrono::day(*day)};
  // Must precede the conversion to sys_days, which would carry surplus days into the next month:
  // 2025-02-30 would become 2 March.
  if (!date.ok()) return std::nullopt;
  return Instant{sys_seconds(sys_days(date)), 0};
}

// later - earlier in whole seconds, cut toward zero.
std::int64_t whole_seconds_between(const Instant& earlier, const Instant& later) {
  // From 10.9 s to 12.1 s the seconds differ by 2 and the nanoseconds are negative, so the result
  // drops to 1. The reverse gives -2, raised to -1. A gap of less than a second gives 0 in either
  // direction.
  std::int64_t seconds = later.unix_seconds() - earlier.unix_seconds();
  const std::int64_t nanoseconds =
      static_cast<std::int64_t>(later.nanoseconds) - static_cast<std::int64_t>(earlier.nanoseconds);
  if (seconds > 0 && nanoseconds < 0) --seconds;
  if (seconds < 0 && nanoseconds > 0) ++seconds;
  return seconds;
}

// Trims both ends, then uses the position of the trimmed view inside `line` to put the leading
// blanks back. This relies on trim_white_space returning a view into its argument.
std::string_view without_trailing_white_space(std::string_view line) {
  const std::string_view trimmed = text::trim_white_space(line);
  if (trimmed.empty()) return {};
  return line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size());
}

}  // namespace

std::optional<Instant> parse_since(std::string_view text, const Instant& now) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  // The last byte is taken as the unit; the check for empty text above keeps `size() - 1` from
  // wrapping.
  const std::string_view count = trimmed.substr(0, trimmed.size() - 1);
  switch (trimmed.back()) {
    case 'd':
      if (auto start = window_start(count, kDay, now)) return start;
      break;
    case 'h':
      if (auto start = window_start(count, kHour, now)) return start;
      break;
    case 'w':
      if (auto start = window_start(count, kWeek, now)) return start;
      break;
    default:
      break;
  }
  // A window that failed also arrives here and is rejected, because a text ending in a letter has
  // no numeric day.
  return calendar_date(trimmed);
}

std::string format_duration(const std::optional<Instant>& start, const std::optional<Instant>& end) {
  if (!start || !end) return "-";
  const std::int64_t s = whole_seconds_between(*start, *end);
  if (s < 0) return "-";
  // Shows the two largest units and drops the rest: 93784 s is one day, two hours and some
  // minutes, printed as "1d2h".
  if (s >= kDay) return fmt::format("{}d{}h", s / kDay, (s % kDay) / kHour);
  if (s >= kHour) return fmt::format("{}h{:02}m", s / kHour, (s % kHour) / kMinute);
  if (s >= kMinute) return fmt::format("{}m", s / kMinute);
  return fmt::format("{}s", s);
}

std::string utc_date(const Instant& instant) {
  // Flooring keeps instants before 1970 on their own day; truncation would move them to the next
  // one.
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(instant.seconds)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::string relative_time(const Instant& instant, const Instant& now) {
  const std::int64_t s = whole_seconds_between(instant, now);
  // A future instant gets a date, as an age would be negative. The later tests rely on rising
  // limits: 13 days and 23 hours is still "13d ago".
  if (s < 0) return utc_date(instant);
  if (s < kMinute) return "just now";
  if (s < kHour) return fmt::format("{}m ago", s / kMinute);
  if (s < kDay) return fmt::format("{}h ago", s / kHour);
  if (s < kRecentAge) return fmt::format("{}d ago", s / kDay);
  return utc_date(instant);
}

std::string format_tokens(std::uint64_t count) {
  if (count <= 999) return std::to_string(count);
  // The unit is chosen from the exact count, before rounding: 1000 gives "1.0k" and 1000000 gives
  // "1.0M".
  if (count <= 999'999) return fmt::format("{:.1f}k", static_cast<double>(count) / 1'000.0);
  return fmt::format("{:.1f}M", static_cast<double>(count) / 1'000'000.0);
}

std::string truncate(std::string_view text, std::size_t max_characters) {
  if (text::character_count(text) <= max_characters) return std::string(text);
  // Without this, `max_characters - 1` would wrap to a huge number. The ellipsis counts as one
  // character, so "abcdef" cut to 4 is "abc…".
  if (max_characters == 0) return {};
  std::string cut(text::first_characters(text, max_characters - 1));
  cut += "\u2026";
  return cut;
}

std::string short_model_name(const std::optional<std::string>& model) {
  if (!model) return "-";
  std::string_view name = *model;
  constexpr std::string_view prefix = "claude-";
  if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  const std::size_t dash = name.rfind('-');
  if (dash != std::string_view::npos) {
    const std::string_view date = name.substr(dash + 1);
    // Only a final part of exactly eight digits is removed: "claude-3-5-sonnet-20241022" becomes
    // "3-5-sonnet", while the "4" in "sonnet-4" stays.
    if (date.size() == 8 && std::all_of(date.begin(), date.end(), is_digit)) name = name.substr(0, dash);
  }
  return std::string(name);
}

std::string render_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::string line;
  const std::size_t columns = std::min(cells.size(), widths.size());
  for (std::size_t column = 0; column < columns; ++column) {
    line += cells[column];
    // The table's last column gets no padding. A row that ends earlier is padded after its last
    // cell, and the trim below removes those blanks.
    if (column + 1 == widths.size()) break;
    const std::size_t width = text::display_width(cells[column]);
    // A cell 3 wide in a column of 5 is followed by 4 blanks. The min stops the unsigned
    // subtraction from wrapping when a cell is wider than its column, which then gets just the two
    // blanks.
    line.append(widths[column] - std::min(width, widths[column]) + 2, ' ');
  }
  return std::string(without_trailing_white_space(line));
}

std::vector<std::string> render_table(const std::vector<std::string>& headers,
                                      const std::vector<std::vector<std::string>>& rows) {
  // All rows are measured before any is rendered, because the header line already needs the final
  // widths.
  std::vector<std::size_t> widths;
  widths.reserve(headers.size());
  // Columns on the terminal, not characters: a CJK or full-width character takes two.
  for (const std::string& header : headers) widths.push_back(text::display_width(header));
  for (const std::vector<std::string>& row : rows) {
    for (std::size_t column = 0; column < std::min(row.size(), widths.size()); ++column) {
      widths[column] = std::max(widths[column], text::display_width(row[column]));
    }
  }
  std::vector<std::string> lines;
  lines.reserve(rows.size() + 1);
  lines.push_back(render_row(headers, widths));
  for (const std::vector<std::string>& row : rows) lines.push_back(render_row(row, widths));
  return lines;
}

}  // namespace vantrel::commands::sessions::format
