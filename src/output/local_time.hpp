#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vantrel::output {

using TimePoint = std::chrono::system_clock::time_point;

// Where the logs read the time; tests hand in a fixed clock.
using Clock = std::function<TimePoint()>;
TimePoint system_now();

// The local time formatted with a strftime pattern.
std::string format_local_time(TimePoint time, const char* strftime_pattern);

// The local time of day with milliseconds: "09:15:02.047".
std::string local_time_of_day_millis(TimePoint time);

// The local date and time in full display form with the fractional seconds that are not
// zero (3, 6 or 9 digits) and the UTC offset: "2025-03-04 09:15:02.123456789 +01:00".
std::string local_display_time(TimePoint time);

// The stamp used in log file names: "2025-03-04-091502".
std::string file_name_stamp(TimePoint time);

}  // namespace vantrel::output
