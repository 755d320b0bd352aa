#include "text/unescape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::text {
namespace {

TEST(UnescapeString, DecodesEachEscapeOnceLeftToRight) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {R"(line\nnext)", "line\nnext"},
      {R"(a\tb\rc)", "a\tb\rc"},
      {R"(say \"hi\")", "say \"hi\""},
      {R"(C:\\temp)", "C:\\temp"},
      // An escaped backslash followed by "n" is a backslash and an "n", not a line feed.
      {R"(a\\nb)", "a\\nb"},
      {R"(\\\n)", "\\\n"},
      // Unknown escapes and a trailing backslash stay as they are.
      {R"(\x\)", "\\x\\"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(unescape_string(c.input), c.expected);
  }
}

}  // namespace
}  // namespace vantrel::text
