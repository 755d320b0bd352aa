/*
 * Checks hex encoding of bytes and the value of single hex digits.
 */
#include "text/hex.hpp"

#include <gtest/gtest.h>

namespace vantrel::text {
namespace {

TEST(Hex, EncodesBytesLowerCase) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa5ff");
  EXPECT_EQ(to_hex({}), "");
}

TEST(Hex, DigitValues) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  // 'g' and '/' are the direct neighbours of the valid ranges, after 'f' and before '0'.
  EXPECT_EQ(hex_digit_value('g'), -1);
  EXPECT_EQ(hex_digit_value('/'), -1);
}

}  // namespace
}  // namespace vantrel::text
