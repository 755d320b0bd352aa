// The symbol tables of the sample files, one per language: every symbol with its kind, name,
// container, visibility, doc comment and range, in the order the extractor yields them.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lsp/languages/symbol_extractor.hpp"
#include "lsp_test_support.hpp"

namespace vantrel::lsp {
namespace {

using testing::fixture_path;
using testing::read_file;

constexpr std::nullopt_t none = std::nullopt;

struct Expected {
  std::string kind;
  std::string name;
  std::optional<std::string> container;
  std::optional<std::string> visibility;
  std::optional<std::string> doc;
  std::uint32_t start_line, start_column, end_line, end_column;
};

std::string show(const std::optional<std::string>& text) {
  return text ? fmt::format("\"{}\"", *text) : "none";
}

std::string describe(const Expected& e) {
  return fmt::format("{} {} container={} visibility={} doc={} {}:{}-{}:{}", e.kind, e.name, show(e.container),
                     show(e.visibility), show(e.doc), e.start_line, e.start_column, e.end_line, e.end_column);
}

Expected as_expected(const Symbol& s) {
  return {std::string(as_str(s.kind)),
          s.name,
          s.container_name,
          s.visibility,
          s.doc_comment,
          s.location.start_line,
          s.location.start_column,
          s.location.end_line,
          s.location.end_column};
}

void expect_table(const std::string& file, const std::vector<Expected>& expected) {
  auto extractor = SymbolExtractor::create();
  ASSERT_TRUE(extractor.ok()) << extractor.error().message();
  std::vector<Symbol> symbols = extractor.value().extract_symbols(file, read_file(fixture_path(file)));

  std::vector<std::string> actual_lines;
  for (const Symbol& symbol : symbols) {
    EXPECT_EQ(symbol.location.path, file);
    EXPECT_FALSE(symbol.reserved.has_value());
    actual_lines.push_back(describe(as_expected(symbol)));
  }
  std::vector<std::string> expected_lines;
  for (const Expected& e : expected) expected_lines.push_back(describe(e));
  EXPECT_EQ(actual_lines, expected_lines);
}

TEST(ExtractorFixtures, Rust) {
  expect_table("sample.rs", {
                                {"fn", "parse", none, "pub", "Parses the input.\n\nReturns the count.", 6, 0, 11, 1},
                                // Items nested in a function body are reported; only an impl block hides functions.
                                {"const", "LIMIT", none, none, none, 7, 4, 7, 28},
                                {"struct", "Local", none, none, none, 8, 4, 8, 17},
                                {"fn", "helper", none, none, none, 9, 4, 9, 18},
                                {"fn", "private_helper", none, none, none, 13, 0, 13, 22},
                                {"fn", "restricted", none, "pub(super)", none, 15, 0, 15, 29},
                                {"fn", "scoped", none, "pub(in crate::outer)", none, 17, 0, 17, 35},
                                // The closing marker on its own line leaves an empty last line.
                                {"struct", "Point", none, "pub", "\nA point in space.\n", 22, 0, 24, 1},
                                {"enum", "Shape", none, "pub", "Block first\nthen a line", 28, 0, 30, 1},
                                // An attribute or a plain comment between the doc comment and the item hides it.
                                {"fn", "attributed", none, "pub", none, 34, 0, 34, 22},
                                {"fn", "commented", none, none, none, 38, 0, 38, 17},
                                // No symbol for the function nested in the method's body.
                                {"method", "new", "Point", "pub", "Makes a point.", 42, 4, 45, 5},
                                {"method", "fmt", "Point", none, none, 49, 4, 51, 5},
                                {"struct", "Wrapper", none, "pub", none, 54, 0, 54, 25},
                                {"method", "new", "Wrapper<T>", "pub(crate)", none, 57, 4, 59, 5},
                                // A provided trait method is a plain function; a bodiless declaration is nothing.
                                {"trait", "Draw", none, "pub", none, 62, 0, 65, 1},
                                {"fn", "draw", none, none, none, 63, 4, 63, 21},
                                {"mod", "shapes", none, "pub", none, 67, 0, 69, 1},
                                {"const", "ORIGIN", none, "pub", none, 68, 4, 68, 31},
                                {"const", "MAX", none, "pub", none, 71, 0, 71, 23},
                                {"type", "Pair", none, "pub", none, 73, 0, 73, 27},
                                // Macros never have a visibility; the export attribute hides the doc comment above it.
                                {"macro", "hello", none, none, none, 77, 0, 79, 1},
                                {"macro", "bye", none, none, "Says bye.", 82, 0, 84, 1},
                                {"fn", "noted", none, none, "! Inner note", 87, 0, 87, 13},
                                // The column counts bytes: "é" takes two.
                                {"fn", "accent", none, none, none, 89, 9, 89, 23},
                            });
}

TEST(ExtractorFixtures, TypeScript) {
  expect_table("sample.ts", {
                                // Exported: one symbol, ranging over the declaration without "export".
                                {"fn", "greet", none, none, none, 1, 7, 5, 1},
                                {"fn", "inner", none, none, none, 3, 2, 3, 28},
                                {"fn", "plain", none, none, none, 7, 0, 7, 19},
                                // Arrow functions range over the whole statement; var declarations give nothing.
                                {"fn", "arrow", none, none, none, 9, 0, 9, 35},
                                {"fn", "letArrow", none, none, none, 10, 0, 10, 23},
                                {"const", "LIMIT", none, none, none, 12, 0, 12, 17},
                                // Getters are methods; private names, abstract classes and class expressions give none.
                                {"class", "Animal", none, none, none, 14, 7, 18, 1},
                                {"method", "speak", "Animal", none, none, 15, 2, 15, 18},
                                {"method", "name", "Animal", none, none, 16, 2, 16, 35},
                                {"const", "Expr", none, none, none, 24, 0, 26, 2},
                                {"interface", "Shape", none, none, none, 28, 0, 30, 1},
                                {"type", "Pair", none, none, none, 32, 0, 32, 29},
                                {"enum", "Color", none, none, none, 34, 0, 34, 25},
                                // A namespace is no symbol, but its constants are; a module is one.
                                {"const", "inSpace", none, none, none, 37, 9, 37, 27},
                                {"mod", "Legacy", none, none, none, 40, 0, 42, 1},
                                {"const", "inModule", none, none, none, 41, 2, 41, 21},
                                {"const", "inBlock", none, none, none, 45, 2, 45, 20},
                                // Constants in a function expression count; those in a function declaration do not.
                                {"const", "fromExpression", none, none, none, 48, 0, 50, 2},
                                {"const", "insideExpression", none, none, none, 49, 2, 49, 29},
                                {"class", "Application", none, none, none, 52, 15, 52, 35},
                                {"fn", "accent", none, none, none, 54, 9, 54, 29},
                            });
}

TEST(ExtractorFixtures, Tsx) {
  expect_table("sample.tsx", {
                                 {"interface", "Props", none, none, none, 2, 0, 4, 1},
                                 {"fn", "Header", none, none, none, 6, 7, 6, 63},
                                 {"fn", "Footer", none, none, none, 8, 7, 10, 1},
                                 {"class", "Panel", none, none, none, 12, 0, 16, 1},
                                 {"method", "render", "Panel", none, none, 13, 2, 15, 3},
                                 {"type", "Mode", none, none, none, 18, 0, 18, 29},
                             });
}

TEST(ExtractorFixtures, JavaScript) {
  expect_table("sample.js", {
                                {"fn", "main", none, none, none, 1, 7, 3, 1},
                                {"fn", "helper", none, none, none, 5, 0, 8, 1},
                                {"fn", "handler", none, none, none, 10, 0, 10, 39},
                                {"const", "VERSION", none, none, none, 11, 0, 11, 22},
                                {"class", "Store", none, none, none, 13, 0, 17, 1},
                                {"method", "constructor", "Store", none, none, 14, 2, 14, 18},
                                {"method", "get", "Store", none, none, 15, 2, 15, 26},
                                {"method", "create", "Store", none, none, 16, 2, 16, 41},
                            });
}

TEST(ExtractorFixtures, Ruby) {
  expect_table("sample.rb", {
                                {"const", "VERSION", none, none, none, 1, 0, 1, 15},
                                {"mod", "Billing", none, none, none, 3, 0, 27, 3},
                                {"const", "RATE", none, none, none, 4, 2, 4, 10},
                                {"class", "Invoice", none, none, none, 6, 2, 22, 5},
                                // One property per symbol argument, each ranging over the whole call; string
                                // arguments and other methods' symbol arguments give nothing.
                                {"property", "total", "Invoice", none, none, 7, 4, 7, 30},
                                {"property", "due", "Invoice", none, none, 7, 4, 7, 30},
                                {"method", "initialize", "Invoice", none, none, 11, 4, 13, 7},
                                {"method", "self.create", "Invoice", none, none, 15, 4, 17, 7},
                                // Inside "class << self": a plain method of the class around it.
                                {"method", "build", "Invoice", none, none, 20, 6, 20, 20},
                                {"class", "Receipt", none, none, none, 24, 2, 26, 5},
                                {"method", "initialize", "Receipt", none, none, 25, 4, 25, 23},
                                // A qualified class name gives no class symbol but is its methods' container.
                                {"method", "name", "Admin::User", none, none, 30, 2, 30, 15},
                                {"class", "Outer", none, none, none, 33, 0, 39, 3},
                                {"mod", "Inner", none, none, none, 34, 2, 36, 5},
                                {"method", "helper", "Inner", none, none, 35, 4, 35, 19},
                                {"method", "self.other", "Outer", none, none, 38, 2, 38, 22},
                                {"method", "top_level", none, none, none, 41, 0, 41, 18},
                                // "A::B = 1" gives nothing.
                            });
}

}  // namespace
}  // namespace vantrel::lsp
