// The markers of the annotated sources that the index and server tests take their expected
// positions from: a wrong count here would make those tests expect the wrong thing.

#include "annotated_source.hpp"

#include <gtest/gtest.h>

namespace vantrel::testing {}

namespace vantrel::lsp::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

SourcePoint at(std::uint32_t line, std::uint32_t character, std::uint32_t column, std::size_t offset) {
  return {line, character, column, offset};
}

TEST(AnnotatedSource, GivesTheCleanTextAndEveryMarkInBothUnits) {
  struct Case {
    std::string annotated;
    std::string text;
    std::vector<SourcePoint> points;
    std::vector<SourceRange> ranges;
  };
  for (const Case& c : std::vector<Case>{
           {"plain", "plain", {}, {}},
           {"^", "", {at(0, 0, 0, 0)}, {}},
           {"fn main() {\n    par^se();\n}\n", "fn main() {\n    parse();\n}\n", {at(1, 7, 7, 19)}, {}},
           {"a\n\n^", "a\n\n", {at(2, 0, 0, 3)}, {}},
           // "é" is one UTF-16 unit and two bytes; U+1F600 two units and four bytes.
           {"é^x", "éx", {at(0, 1, 2, 2)}, {}},
           {"\xF0\x9F\x98\x80^x", "\xF0\x9F\x98\x80x", {at(0, 2, 4, 4)}, {}},
           {"\xFF^", "\xFF", {at(0, 1, 1, 1)}, {}},  // an invalid byte counts as one character
           {"x\r\n^y", "x\r\ny", {at(1, 0, 0, 3)}, {}},
           {"[[fn a() {}]]\n", "fn a() {}\n", {}, {{at(0, 0, 0, 0), at(0, 9, 9, 9)}}},
           // Ranges nest and are listed as they open; a cursor may stand inside one.
           {"[[impl X {\n  [[fn ^m() {}]]\n}]]",
            "impl X {\n  fn m() {}\n}",
            {at(1, 5, 5, 14)},
            {{at(0, 0, 0, 0), at(2, 1, 1, 22)}, {at(1, 2, 2, 11), at(1, 11, 11, 20)}}},
           {"[[]]^[[ü]]", "ü", {at(0, 0, 0, 0)}, {{at(0, 0, 0, 0), at(0, 0, 0, 0)}, {at(0, 0, 0, 0), at(0, 1, 2, 2)}}},
       }) {
    AnnotatedSource source(c.annotated);
    EXPECT_EQ(source.text(), c.text) << c.annotated;
    EXPECT_EQ(source.points(), c.points) << c.annotated;
    EXPECT_EQ(source.ranges(), c.ranges) << c.annotated;
  }
}

TEST(AnnotatedSource, RefusesBrokenMarkers) {
  for (const char* broken : {"a]]", "[[a", "[[a]]]]", "[[[[a]]"}) {
    EXPECT_THROW(AnnotatedSource{broken}, std::invalid_argument) << broken;
  }
  EXPECT_THROW(AnnotatedSource("a").point(), std::logic_error);
  EXPECT_THROW(AnnotatedSource("^a^").point(), std::logic_error);
  EXPECT_THROW(AnnotatedSource("[[a]][[b]]").range(), std::logic_error);
  EXPECT_EQ(AnnotatedSource("a^").point(), at(0, 1, 1, 1));
}

}  // namespace
}  // namespace vantrel::lsp::testing
