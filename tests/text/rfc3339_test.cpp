/*
 * Checks the timestamp formatter over fraction lengths, both UTC suffixes and years at the edge of
 * four digits. Times go in as whole seconds plus nanoseconds, or as one clock reading.
 */
#include "text/rfc3339.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::text {
namespace {

using namespace std::chrono;

TEST(Rfc3339, WritesTheFewestFractionDigitsThatAreExactWithEitherSuffix) {
  const sys_seconds base = sys_days{year{2026} / December / 13} + hours{4} + minutes{33} + seconds{20};
  struct Case {
    nanoseconds past;
    std::string expected_z;
  };
  // The fraction has 0, 3, 6 or 9 digits, the shortest of these that loses nothing: 120 ms gives
  // ".120", not ".12", and 5 ns needs all nine.
  const Case cases[] = {
      {nanoseconds{0}, "2026-12-13T04:33:20Z"},
      {milliseconds{120}, "2026-12-13T04:33:20.120Z"},
      {microseconds{123456}, "2026-12-13T04:33:20.123456Z"},
      {nanoseconds{123456789}, "2026-12-13T04:33:20.123456789Z"},
      {nanoseconds{5}, "2026-12-13T04:33:20.000000005Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_z);
    // Only the suffix differs, so the second expectation is the first with its "Z" replaced.
    const std::string expected_plus = c.expected_z.substr(0, c.expected_z.size() - 1) + "+00:00";
    const auto nanos = static_cast<std::uint32_t>(c.past.count());
    EXPECT_EQ(format_rfc3339(base, nanos, UtcSuffix::z), c.expected_z);
    EXPECT_EQ(format_rfc3339(base, nanos, UtcSuffix::plus_zero), expected_plus);
    // A clock reading gives the same text as its whole seconds and nanoseconds.
    EXPECT_EQ(format_rfc3339(system_clock::time_point(base) + duration_cast<system_clock::duration>(c.past),
                             UtcSuffix::plus_zero),
              expected_plus);
  }
}

TEST(Rfc3339, WritesDatesAtTheEdgesOfTheFourDigitYear) {
  struct Case {
    sys_seconds when;
    std::string expected;
  };
  // The second case lies one second before the epoch, so negative counts must round down to the
  // previous day. Years outside 0 to 9999 carry a sign: "+10000" and "-0001".
  const Case cases[] = {
      {sys_seconds{}, "1970-01-01T00:00:00Z"},
      {sys_days{year{1969} / December / 31} + hours{23} + minutes{59} + seconds{59}, "1969-12-31T23:59:59Z"},
      {sys_days{year{2024} / February / 29}, "2024-02-29T00:00:00Z"},
      {sys_days{year{0} / January / 1}, "0000-01-01T00:00:00Z"},
      {sys_days{year{9999} / December / 31} + hours{23}, "9999-12-31T23:00:00Z"},
      {sys_days{year{10000} / January / 1}, "+10000-01-01T00:00:00Z"},
      {sys_days{year{-1} / January / 1}, "-0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_rfc3339(c.when, 0, UtcSuffix::z), c.expected);
}

}  // namespace
}  // namespace vantrel::text
