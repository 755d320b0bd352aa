/*
 * Formats an instant by splitting it into a calendar date, a time of day and a fraction. The clock
 * overload separates whole seconds from nanoseconds and hands them to the other one.
 */
#include "text/rfc3339.hpp"

#include <fmt/format.h>

namespace vantrel::text {

std::string format_rfc3339(std::chrono::sys_seconds seconds, std::uint32_t nanoseconds, UtcSuffix suffix) {
  // Rounding down keeps the time of day non-negative before 1970: second -1 falls on 1969-12-31 at
  // 23:59:59.
  std::chrono::sys_days days = std::chrono::floor<std::chrono::days>(seconds);
  std::chrono::year_month_day date(days);
  std::chrono::hh_mm_ss<std::chrono::seconds> time(seconds - days);
  int year = static_cast<int>(date.year());
  // The sign counts towards the width of 5, so -1 gives "-0001".
  std::string out = year >= 0 && year <= 9999 ? fmt::format("{:04}", year) : fmt::format("{:+05}", year);
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
                     time.seconds().count());
  if (nanoseconds != 0) {
    if (nanoseconds % 1000000 == 0) {
      out += fmt::format(".{:03}", nanoseconds / 1000000);
    } else if (nanoseconds % 1000 == 0) {
      out += fmt::format(".{:06}", nanoseconds / 1000);
    } else {
      out += fmt::format(".{:09}", nanoseconds);
    }
  }
  out += suffix == UtcSuffix::z ? "Z" : "+00:00";
  return out;
}

std::string format_rfc3339(std::chrono::system_clock::time_point time, UtcSuffix suffix) {
  auto nanos = std::chrono::time_point_cast<std::chrono::nanoseconds>(time);
  // Truncation would leave a negative remainder before 1970; with floor, half a second before the
  // epoch is second -1 plus 500000000 ns.
  auto seconds = std::chrono::floor<std::chrono::seconds>(nanos);
  return format_rfc3339(seconds, static_cast<std::uint32_t>((nanos - seconds).count()), suffix);
}

}  // namespace vantrel::text
