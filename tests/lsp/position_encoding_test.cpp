#include "lsp/protocol/position_encoding.hpp"

#include <gtest/gtest.h>

#include "annotated_source.hpp"

namespace vantrel::lsp {
namespace {

using testing::AnnotatedSource;

TEST(PositionEncoding, Utf8OnlyWhenTheClientOffersIt) {
  EXPECT_EQ(choose_position_encoding({}), PositionEncoding::Utf16);
  EXPECT_EQ(choose_position_encoding({"utf-16"}), PositionEncoding::Utf16);
  EXPECT_EQ(choose_position_encoding({"utf-32", "utf-16"}), PositionEncoding::Utf16);
  EXPECT_EQ(choose_position_encoding({"utf-16", "utf-8"}), PositionEncoding::Utf8);
  EXPECT_EQ(position_encoding_name(PositionEncoding::Utf16), "utf-16");
  EXPECT_EQ(position_encoding_name(PositionEncoding::Utf8), "utf-8");
}

// Every "^" is a position whose byte column must become the client's column and back.
TEST(PositionEncoding, ByteColumnsBecomeTheClientsColumns) {
  for (const char* annotated : {
           "/* \xF0\x9F\x98\x80\xF0\x9F\x98\x80 */ ^pub fn after_emoji() {}^", "let caf\xC3\xA9^ = ^1;", "^ascii only^",
           "/* \xFF\xFE */ ^after_invalid_bytes",  // each invalid byte reads as one U+FFFD
           "e\xCC\x81^x",                          // a combining mark is a character of its own
       }) {
    AnnotatedSource source(annotated);
    for (const testing::SourcePoint& at : source.points()) {
      EXPECT_EQ(client_column(source.text(), at.column, PositionEncoding::Utf16), at.character) << annotated;
      EXPECT_EQ(client_column(source.text(), at.column, PositionEncoding::Utf8), at.column) << annotated;
      EXPECT_EQ(characters_before(source.text(), at.character, PositionEncoding::Utf16),
                characters_before(source.text(), at.column, PositionEncoding::Utf8))
          << annotated;
    }
  }
  // The emoji line of a definition: the function starts at byte 15, UTF-16 character 11.
  EXPECT_EQ(
      client_column("/* \xF0\x9F\x98\x80\xF0\x9F\x98\x80 */ pub fn after_emoji() {}", 15, PositionEncoding::Utf16),
      11u);
  // A column past the line (the file changed since it was indexed) keeps its excess bytes.
  EXPECT_EQ(client_column("\xC3\xA9", 5, PositionEncoding::Utf16), 4u);
  EXPECT_EQ(characters_before("ab", 99, PositionEncoding::Utf16), 2u);
  EXPECT_EQ(characters_before("\xF0\x9F\x98\x80x", 1, PositionEncoding::Utf16), 1u);  // inside the pair
}

TEST(PositionEncoding, LinesAreThoseOfTheIndex) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  for (const Case& c : std::vector<Case>{
           {"", {}},
           {"one", {"one"}},
           {"one\n", {"one"}},
           {"one\r\ntwo\r\n", {"one", "two"}},
           {"a\n\nb", {"a", "", "b"}},
           {"a\rb\n", {"a\rb"}},  // a lone carriage return ends no line
           {"end\r", {"end\r"}},
       }) {
    TextLines lines(c.text);
    std::vector<std::string> found;
    for (std::size_t i = 0; i < lines.count(); ++i) found.emplace_back(*lines.line(i));
    EXPECT_EQ(found, c.lines) << c.text;
    EXPECT_FALSE(lines.line(lines.count()).has_value());
  }
}

}  // namespace
}  // namespace vantrel::lsp
