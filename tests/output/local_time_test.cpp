/*
 * Checks how one instant is written as a time of day, a file name stamp and a full display time.
 * The fixture pins the zone to UTC, so the expected texts hold on any machine.
 */
#include "output/local_time.hpp"

#include <gtest/gtest.h>

#include "output/log_test_support.hpp"

namespace vantrel::output {
namespace {

using testing::fixed_time;

class LocalTimeTest : public testing::LogDirTest {};

TEST_F(LocalTimeTest, TimeOfDayHasMilliseconds) {
  EXPECT_EQ(local_time_of_day_millis(fixed_time()), "09:15:02.047");
  // Milliseconds keep three digits even when they are zero, so the width stays fixed.
  EXPECT_EQ(local_time_of_day_millis(fixed_time() - std::chrono::milliseconds(47)), "09:15:02.000");
}

TEST_F(LocalTimeTest, FileNameStamp) {
  EXPECT_EQ(file_name_stamp(fixed_time()), "2025-03-04-091502");
}

TEST_F(LocalTimeTest, DisplayTimeShowsTheFractionThatIsThereAndTheOffset) {
  using namespace std::chrono;
  const TimePoint whole = fixed_time() - milliseconds(47);
  EXPECT_EQ(local_display_time(whole), "2025-03-04 09:15:02 +00:00");
  EXPECT_EQ(local_display_time(whole + milliseconds(47)), "2025-03-04 09:15:02.047 +00:00");
  // The fraction grows in groups of three digits: none, 3, 6 or 9. So 47 microseconds need six,
  // ".000047".
  EXPECT_EQ(local_display_time(whole + microseconds(47)), "2025-03-04 09:15:02.000047 +00:00");
  EXPECT_EQ(local_display_time(whole + nanoseconds(123456789)), "2025-03-04 09:15:02.123456789 +00:00");

  // A POSIX zone string counts west as positive, so "-5:30" lies east of UTC and 09:15 becomes
  // 14:45. tzset() makes the C library read the changed variable.
  vantrel::testing::ScopedEnv zone("TZ", "XYZ-5:30");
  tzset();
  EXPECT_EQ(local_display_time(whole), "2025-03-04 14:45:02 +05:30");
  EXPECT_EQ(local_time_of_day_millis(fixed_time()), "14:45:02.047");
}

}  // namespace
}  // namespace vantrel::output
