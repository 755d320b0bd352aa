#include "lsp/protocol/word_at_position.hpp"

#include <gtest/gtest.h>

namespace vantrel::lsp {
namespace {

TEST(WordAtPosition, FindsTheIdentifierTouchingTheCursor) {
  struct Case {
    std::string text;
    std::uint32_t line;
    std::uint32_t character;
    std::optional<std::string> word;
  };
  for (const Case& c : std::vector<Case>{
           {"let x = foo_bar2(1);", 0, 10, "foo_bar2"},
           {"let x = foo_bar2(1);", 0, 8, "foo_bar2"},
           {"let x = foo_bar2(1);", 0, 16, "foo_bar2"},  // just after its last character
           {"a b", 0, 1, "a"},
           {"a b", 0, 2, "b"},
           {"a b", 0, 0, "a"},
           {"x + y", 0, 2, std::nullopt},
           {"\xF0\x9F\x98\x80x", 0, 2, "x"},  // U+1F600 counts two UTF-16 units
           {"\xF0\x9F\x98\x80x", 0, 1, "x"},  // inside the pair: after the character
           {"é_ü = 1", 0, 1, "é_ü"},
           {"x = ٣٤", 0, 5, "٣٤"},
           {"call(end)", 0, 99, std::nullopt},
           {"call(end", 0, 99, "end"},  // past the line: the word that ends it
           {"a::b", 0, 3, "b"},
           {"first\r\nsecond\r\n", 1, 6, "second"},
           {"first\nsecond\n", 2, 0, std::nullopt},  // a final line feed starts no line
           {"first\n\nthird", 1, 0, std::nullopt},
           {"one", 5, 0, std::nullopt},
           {"", 0, 0, std::nullopt},
           {"a\rb", 0, 2, "b"},  // a lone carriage return ends no line
       }) {
    EXPECT_EQ(word_at_position(c.text, c.line, c.character), c.word) << c.text << " @" << c.line << ":" << c.character;
  }
}

}  // namespace
}  // namespace vantrel::lsp
