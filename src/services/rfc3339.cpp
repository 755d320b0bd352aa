/*
 * Splits a time point into a calendar date and a time of day and prints both with the shortest
 * exact fraction.
 */
#include "services/rfc3339.hpp"

#include <fmt/format.h>

namespace vantrel::services {

std::string format_rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto nanos_since_epoch = time_point_cast<nanoseconds>(time);
  // Rounds down, not towards zero, so a time before 1970 still has a time of day that is not
  // negative.
  auto day = floor<days>(nanos_since_epoch);
  year_month_day date{day};
  hh_mm_ss clock{nanos_since_epoch - day};
  auto nanos = clock.subseconds().count();

  std::string fraction;
  // Tested from coarse to fine: 120,000,000 ns gives .120, but 120,500,000 ns gives .120500.
  if (nanos == 0) {
    // a whole second: no fraction
  } else if (nanos % 1'000'000 == 0) {
    fraction = fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    fraction = fmt::format(".{:06}", nanos / 1'000);
  } else {
    fraction = fmt::format(".{:09}", nanos);
  }

  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), fraction);
}

}  // namespace vantrel::services
