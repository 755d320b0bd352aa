/*
 * Checks percent decoding, with "+" becoming a space only on request.
 */
#include "text/percent.hpp"

#include <gtest/gtest.h>

namespace vantrel::text {
namespace {

TEST(Percent, DecodesEscapesAndKeepsMalformedOnes) {
  EXPECT_EQ(percent_decode("a+b%20c"), "a+b c");
  EXPECT_EQ(percent_decode("a+b%20c", true), "a b c");
  EXPECT_EQ(percent_decode("%41%2b%2B"), "A++");
  // Incomplete or non-hex escapes stay as they are.
  EXPECT_EQ(percent_decode("%zz%4%"), "%zz%4%");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace vantrel::text
