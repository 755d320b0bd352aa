/*
 * Checks that read_unsigned_decimal gives either the number or a refusal text, for a caller's
 * upper bound and with a leading plus allowed only on request. The cases sit on the edges: the
 * bound itself, one past it, and texts that other number readers would take.
 */
#include "cli/unsigned_decimal.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vantrel::cli {
namespace {

constexpr std::uint64_t kU16 = 65535;
constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();

TEST(UnsignedDecimal, AcceptsDecimalDigitsWithinTheRange) {
  EXPECT_EQ(std::get<std::uint64_t>(read_unsigned_decimal("0", kU16)), 0u);
  EXPECT_EQ(std::get<std::uint64_t>(read_unsigned_decimal("65535", kU16)), 65535u);
  EXPECT_EQ(std::get<std::uint64_t>(read_unsigned_decimal("010", kU16)), 10u);  // decimal, not octal
  EXPECT_EQ(std::get<std::uint64_t>(read_unsigned_decimal("18446744073709551615", kU64)), kU64);
  EXPECT_EQ(std::get<std::uint64_t>(read_unsigned_decimal("+5", kU64, PlusSign::Accepted)), 5u);
}

TEST(UnsignedDecimal, RefusesEverythingElseWithAReason) {
  // The last text is an Arabic-Indic digit, so only ASCII digits count; "-0" is refused for its
  // sign although its value would be in range.
  for (const char* text : {"", "+", "+5", "-1", "-0", "0x10", " 5", "5 ", "1.5", "1e3", "ten", "٣"}) {
    const auto result = read_unsigned_decimal(text, kU64);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << text;
    EXPECT_EQ(std::get<std::string>(result), "not a whole number") << text;
  }
  // Even when accepted, the plus may stand only once and directly before a digit.
  for (const char* text : {"", "+", "++5", "-5", "+-5", "+ 5"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(read_unsigned_decimal(text, kU64, PlusSign::Accepted))) << text;
  }
  EXPECT_EQ(std::get<std::string>(read_unsigned_decimal("65536", kU16)), "65536 is not in 0..=65535");
  // This is 2^64, one more than the type holds, so it has to be refused and not wrap round to 0.
  EXPECT_EQ(std::get<std::string>(read_unsigned_decimal("18446744073709551616", kU64)),
            "18446744073709551616 is not in 0..=18446744073709551615");
  // The refusal quotes the text as it was given, plus sign included.
  EXPECT_EQ(std::get<std::string>(read_unsigned_decimal("+70000", kU16, PlusSign::Accepted)),
            "+70000 is not in 0..=65535");
}

}  // namespace
}  // namespace vantrel::cli
