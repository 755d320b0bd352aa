#include "lsp/protocol/word_at_position.hpp"

#include <gtest/gtest.h>

#include "annotated_source.hpp"

namespace vantrel::lsp {
namespace {

using testing::AnnotatedSource;
using testing::SourcePoint;

TEST(WordAtPosition, FindsTheIdentifierTouchingTheCursor) {
  struct Case {
    std::string source;  // "^" marks the cursor
    std::optional<std::string> word;
  };
  for (const Case& c : std::vector<Case>{
           {"let x = fo^o_bar2(1);", "foo_bar2"},
           {"let x = ^foo_bar2(1);", "foo_bar2"},
           {"let x = foo_bar2^(1);", "foo_bar2"},  // just after its last character
           {"a^ b", "a"},
           {"a ^b", "b"},
           {"^a b", "a"},
           {"x ^+ y", std::nullopt},
           {"\xF0\x9F\x98\x80^x", "x"},  // U+1F600 counts two UTF-16 units
           {"é^_ü = 1", "é_ü"},
           {"x = ٣^٤", "٣٤"},
           {"a::^b", "b"},
           {"first\r\nsecond^\r\n", "second"},
           {"first\nsecond\n^", std::nullopt},  // a final line feed starts no line
           {"first\n^\nthird", std::nullopt},
           {"^", std::nullopt},
           {"a\r^b", "b"},  // a lone carriage return ends no line
       }) {
    AnnotatedSource source(c.source);
    EXPECT_EQ(word_at_position(source.text(), source.point().line, source.point().character), c.word) << c.source;
  }
}

// Positions no cursor mark can stand for: inside a character, past a line's end, past the text.
TEST(WordAtPosition, ToleratesPositionsOutsideTheText) {
  struct Case {
    std::string text;
    std::uint32_t line;
    std::uint32_t character;
    std::optional<std::string> word;
  };
  for (const Case& c : std::vector<Case>{
           {"\xF0\x9F\x98\x80x", 0, 1, "x"},  // inside the pair: after the character
           {"call(end)", 0, 99, std::nullopt},
           {"call(end", 0, 99, "end"},  // past the line: the word that ends it
           {"one", 5, 0, std::nullopt},
       }) {
    EXPECT_EQ(word_at_position(c.text, c.line, c.character), c.word) << c.text << " @" << c.line << ":" << c.character;
  }
}

// Ruby spells predicate and bang methods with a final "?" or "!"; the index stores them so.
TEST(WordAtPosition, RubyNamesKeepTheirQuestionOrBangMark) {
  struct Case {
    std::string source;
    std::optional<std::string> ruby;
    std::optional<std::string> plain;
  };
  for (const Case& c : std::vector<Case>{
           {"record.new_re^cord?", "new_record?", "new_record"},
           {"record.new_record?^", "new_record?", std::nullopt},  // just after the mark
           {"record.new_record^?", "new_record?", "new_record"},
           {"user.save!^ if ok", "save!", std::nullopt},
           {"valid?^(x)", "valid?", std::nullopt},
           {"a^!=b", "a", "a"},  // an operator, not a name
           {"x ^? y : z", std::nullopt, std::nullopt},
           {"x^ ? y : z", "x", "x"},
           {"!^done", "done", "done"},
       }) {
    AnnotatedSource source(c.source);
    SourcePoint at = source.point();
    EXPECT_EQ(word_at_position(source.text(), at.line, at.character, PositionEncoding::Utf16, WordStyle::Ruby), c.ruby)
        << c.source;
    EXPECT_EQ(word_at_position(source.text(), at.line, at.character), c.plain) << c.source;
  }
}

// A client that chose UTF-8 counts bytes; one that did not counts UTF-16 units.
TEST(WordAtPosition, CountsTheClientsUnits) {
  AnnotatedSource source("/* \xF0\x9F\x98\x80\xC3\xA9 */ ca^ll(); /* \xFF */ ^next");
  for (const SourcePoint& at : source.points()) {
    auto utf16 = word_at_position(source.text(), at.line, at.character, PositionEncoding::Utf16);
    auto utf8 = word_at_position(source.text(), at.line, at.column, PositionEncoding::Utf8);
    EXPECT_TRUE(utf16.has_value());
    EXPECT_EQ(utf16, utf8);
  }
  EXPECT_EQ(word_at_position(source.text(), 0, source.points()[1].character), "next");
}

}  // namespace
}  // namespace vantrel::lsp
