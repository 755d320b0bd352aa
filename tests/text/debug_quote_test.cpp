/*
 * Checks how text is quoted and escaped for display, including the choice between two forms for
 * NUL.
 */
#include "text/debug_quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::text {
namespace {

TEST(DebugQuote, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(debug_quoted("plain \u00E9"), "\"plain \u00E9\"");
  EXPECT_EQ(debug_quoted("a\"b\\c\n\r\t"), R"("a\"b\\c\n\r\t")");
  EXPECT_EQ(debug_quoted("\x1b[0m\x7f"), R"("\u{1b}[0m\u{7f}")");
}

TEST(DebugQuote, NulHasTwoForms) {
  // Built by length, since a string literal would end at the NUL.
  const std::string nul(1, '\0');
  EXPECT_EQ(debug_quoted(nul), R"("\u{0}")");
  EXPECT_EQ(debug_quoted(nul, NulEscape::short_form), R"("\0")");
  // The short form changes NUL alone.
  EXPECT_EQ(debug_quoted("\x01", NulEscape::short_form), R"("\u{1}")");
}

}  // namespace
}  // namespace vantrel::text
