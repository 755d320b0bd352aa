// The relaxed RFC 3339 reading of the service's times, converted to UTC.

#include "json/date_time.hpp"

#include <gtest/gtest.h>

namespace vantrel::json {
namespace {

// Pairs an input with its one expected outcome. Times and error texts can share a field because no
// error text in the table looks like a time.
struct DateTimeCase {
  std::string text;
  std::string expected;  // the instant written back in UTC, or the error text
};

// Being parameterised, each row of the table runs and fails as a test of its own.
class Rfc3339 : public ::testing::TestWithParam<DateTimeCase> {};

TEST_P(Rfc3339, ReadsRelaxedFormsIntoUtc) {
  DateTimeParse parsed = parse_rfc3339(GetParam().text);
  // The value is used only when ok() holds; otherwise the error text becomes the outcome, so one
  // comparison serves accepted and rejected inputs.
  std::string outcome = parsed.ok() ? format_rfc3339(parsed.value) : std::string(parsed.error);
  EXPECT_EQ(outcome, GetParam().expected) << GetParam().text;
}

// The offset is subtracted to reach UTC: 00:30 at +01:00 on 1 March becomes 23:30 on 28 February.
// A fraction is written with three, six or nine digits, so .5 becomes .500, and a tenth digit is
// cut off. The zone is required, and an offset needs its minutes: "+02" ends too early. The range
// applies to the UTC result as well: 23:00 at -02:00 on the last day of 9999 would fall in year
// 10000 and is refused, while the same hour at the end of year -0001 moves into year 0000 and is
// accepted.
INSTANTIATE_TEST_SUITE_P(Table, Rfc3339,
                         ::testing::Values(DateTimeCase{"2025-03-01T09:30:00Z", "2025-03-01T09:30:00Z"},
                                           DateTimeCase{"2025-03-01t09:30:00z", "2025-03-01T09:30:00Z"},
                                           DateTimeCase{"2025-03-01 10:00:00 utc", "2025-03-01T10:00:00Z"},
                                           DateTimeCase{"2025-03-01T12:00:00+0200", "2025-03-01T10:00:00Z"},
                                           DateTimeCase{"2025-03-01T12:00:00+02:00", "2025-03-01T10:00:00Z"},
                                           DateTimeCase{"2025-03-01T00:30:00-01:00", "2025-03-01T01:30:00Z"},
                                           DateTimeCase{"2025-03-01T00:30:00+01:00", "2025-02-28T23:30:00Z"},
                                           DateTimeCase{"2025-03-01T09:30:00.5Z", "2025-03-01T09:30:00.500Z"},
                                           DateTimeCase{"2025-03-01T09:30:00.123456Z", "2025-03-01T09:30:00.123456Z"},
                                           DateTimeCase{"2025-03-01T09:30:00.1234567891Z",
                                                        "2025-03-01T09:30:00.123456789Z"},
                                           DateTimeCase{"2025 - 03 - 01T09 : 30 : 00 Z", "2025-03-01T09:30:00Z"},
                                           DateTimeCase{"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
                                           DateTimeCase{"2025-03-01", "premature end of input"},
                                           DateTimeCase{"2025-03-01T09:30:00", "premature end of input"},
                                           DateTimeCase{"2025-03-01T09:30", "premature end of input"},
                                           DateTimeCase{"2025-03-01T12:00:00+02", "premature end of input"},
                                           DateTimeCase{"2025-03-01X09:30:00Z", "input contains invalid characters"},
                                           DateTimeCase{"yesterday", "input contains invalid characters"},
                                           DateTimeCase{"", "premature end of input"},
                                           DateTimeCase{"2025-03-01T09:30:00Zjunk", "trailing input"},
                                           DateTimeCase{"2025-03-01T09:30:00+01:00 ", "trailing input"},
                                           DateTimeCase{"2025-13-01T09:30:00Z", "input is out of range"},
                                           DateTimeCase{"2025-03-01T24:00:00Z", "input is out of range"},
                                           DateTimeCase{"2025-02-29T00:00:00Z", "input is out of range"},
                                           DateTimeCase{"2025-03-01T09:30:00+01:60", "input is out of range"},
                                           DateTimeCase{"-0001-12-31T23:00:00-02:00", "0000-01-01T01:00:00Z"},
                                           DateTimeCase{"+10000-01-01T00:00:00Z", "input is out of range"},
                                           DateTimeCase{"9999-12-31T23:00:00-02:00", "input is out of range"}));

TEST(DateTime, ConvertsToAndFromTimePoints) {
  // The time splits into whole seconds and a remainder: 1.25 s after the epoch is 1 second and
  // 250000000 nanoseconds.
  DateTime value = parse_rfc3339("1970-01-01T00:00:01.25Z").value;
  EXPECT_EQ(value.unix_seconds(), 1);
  EXPECT_EQ(value.nanoseconds, 250000000u);
  // Going to a time point and back must give an equal value, so the quarter second may not be lost
  // on the way.
  EXPECT_EQ(DateTime::from_time_point(value.time_point()), value);
}

}  // namespace
}  // namespace vantrel::json
