#include "output/terminal_text.hpp"

#include <gtest/gtest.h>

namespace vantrel::output {
namespace {

TEST(TerminalText, DropsControlCharactersAndKeepsTheRest) {
  struct Case {
    std::string input;
    std::string expected;
  };
  for (const Case& c : {Case{"Ada Lovelace", "Ada Lovelace"}, Case{"a\x1b[31mred\x1b[0m", "a[31mred[0m"},
                        Case{"tab\there\nline\r\x07\x7f", "tabhereline"},
                        Case{"c1 \xc2\x9b"
                             "31m \xc2\x85!",
                             "c1 31m !"},
                        Case{"caf\xc3\xa9 \xc2\xa0nbsp \xe2\x9c\x93", "caf\xc3\xa9 \xc2\xa0nbsp \xe2\x9c\x93"},
                        Case{"broken \xc2", "broken \xc2"}}) {
    EXPECT_EQ(without_control_characters(c.input), c.expected) << c.input;
  }
}

TEST(TerminalText, MessagesOfSeveralLinesKeepOnlyTheirLineFeeds) {
  // A clipboard write (OSC 52) and a screen clear arrive as inert text; the lines stay lines.
  EXPECT_EQ(lines_without_control_characters("API error (400): \x1b]52;c;aGk=\x07\x1b[2J\n\n  next\r\tline\xc2\x9d"),
            "API error (400): ]52;c;aGk=[2J\n\n  nextline");
}

}  // namespace
}  // namespace vantrel::output
