/*
 * Checks the Base64 encoder against known texts and the decoder against both valid and refused
 * input.
 */
#include "text/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::text {
namespace {

std::vector<unsigned char> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Base64, EncodesWithPaddingAndDecodesOnlyCanonicalPaddedText) {
  EXPECT_EQ(base64_encode(bytes_of("")), "");
  EXPECT_EQ(base64_encode(bytes_of("f")), "Zg==");
  EXPECT_EQ(base64_encode(bytes_of("fo")), "Zm8=");
  EXPECT_EQ(base64_encode(bytes_of("foo")), "Zm9v");
  // The first two groups of six bits are 62 and 63, which exercises "+" and "/" of the standard
  // alphabet.
  EXPECT_EQ(base64_encode(std::vector<unsigned char>{0xfb, 0xff}), "+/8=");

  EXPECT_EQ(base64_decode("Zm8="), bytes_of("fo"));
  EXPECT_EQ(base64_decode("+/8="), (std::vector<unsigned char>{0xfb, 0xff}));
  EXPECT_EQ(base64_decode(""), std::vector<unsigned char>{});
  // Covers missing, misplaced and excess padding, a line end and the URL-safe alphabet. "Zh=="
  // would decode to "f" but has nonzero leftover bits.
  for (std::string_view refused : {"Zm8", "Zm=8", "Zg=", "Z===", "====", "Zm9v\n", "Zm-_", "Zh=="}) {
    EXPECT_FALSE(base64_decode(refused)) << refused;
  }
}

}  // namespace
}  // namespace vantrel::text
