#pragma once
// An instant in UTC read from an RFC 3339 date-time, as the service writes its times.

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::json {

struct DateTime {
  std::chrono::sys_seconds seconds{};  // whole seconds since the Unix epoch, UTC
  std::uint32_t nanoseconds = 0;       // 0 to 999,999,999 past `seconds`

  auto operator<=>(const DateTime&) const = default;

  static DateTime from_time_point(std::chrono::system_clock::time_point point);
  std::chrono::system_clock::time_point time_point() const;
  std::int64_t unix_seconds() const { return seconds.time_since_epoch().count(); }
};

// The outcome of reading a date-time: the instant, or one of the fixed texts "premature end of
// input", "input contains invalid characters", "trailing input", "input is out of range", "no
// possible date and time matching input".
struct DateTimeParse {
  DateTime value;
  std::string_view error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Relaxed RFC 3339: date (year-month-day), then T, t or a blank, then hours:minutes:seconds with
// an optional fraction, then the zone: Z or z, "UTC" in any case, or a sign with two digits of
// hours and two of minutes, with or without a colon. Blanks may stand before the separators,
// the numbers and the zone; nothing may follow the zone. The result is converted to UTC.
DateTimeParse parse_rfc3339(std::string_view text);

// "2025-03-01T09:30:00Z"; a fraction of 3, 6 or 9 digits is added when it is not zero
// (text::format_rfc3339 with the "Z" suffix).
std::string format_rfc3339(const DateTime& value);

}  // namespace vantrel::json
