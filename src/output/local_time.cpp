/*
 * Turns a time point into local-time text for logs and file names. Each formatter breaks the time
 * into local calendar fields and passes them through strftime. Fractions are worked out separately
 * from the time point, because a std::tm holds nothing finer than a second.
 */
#include "output/local_time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace vantrel::output {

namespace {

std::tm local_tm(TimePoint time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

// Nanoseconds past the whole second (to_time_t rounds towards the earlier second).
long long nanos_of_second(TimePoint time) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  // Floor rather than truncation keeps the result between 0 and 999,999,999 before the epoch too:
  // -0.25 s has the whole second -1 and gives 750,000,000.
  auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
  return (since_epoch - whole).count();
}

std::string strftime_text(const std::tm& parts, const char* pattern) {
  char buffer[128];
  // A result that does not fit in the buffer with its terminator makes strftime return 0, so the
  // text comes back empty.
  std::size_t length = std::strftime(buffer, sizeof buffer, pattern, &parts);
  return std::string(buffer, length);
}

// Tests the coarsest unit first to get the shortest exact form: 120,000,000 gives ".120" and
// 123,456,000 gives ".123456".
std::string fraction_text(long long nanos) {
  if (nanos == 0) return "";
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

std::string utc_offset_text(const std::tm& parts) {
  long offset = parts.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  // With the sign kept apart, the divisions work on a positive number: -12600 gives 3 and 30,
  // printed as "-03:30".
  if (offset < 0) offset = -offset;
  return fmt::format("{}{:02}:{:02}", sign, offset / 3600, offset / 60 % 60);
}

}  // namespace

TimePoint system_now() {
  return std::chrono::system_clock::now();
}

std::string format_local_time(TimePoint time, const char* strftime_pattern) {
  return strftime_text(local_tm(time), strftime_pattern);
}

std::string local_time_of_day_millis(TimePoint time) {
  return fmt::format("{}.{:03}", format_local_time(time, "%H:%M:%S"), nanos_of_second(time) / 1'000'000);
}

std::string local_display_time(TimePoint time) {
  std::tm parts = local_tm(time);
  return fmt::format("{}{} {}", strftime_text(parts, "%Y-%m-%d %H:%M:%S"), fraction_text(nanos_of_second(time)),
                     utc_offset_text(parts));
}

std::string file_name_stamp(TimePoint time) {
  return format_local_time(time, "%Y-%m-%d-%H%M%S");
}

}  // namespace vantrel::output
