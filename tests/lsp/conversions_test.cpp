/*
 * Checks how stored symbols become the protocol's JSON: the number of each kind, the range, and
 * the file URI made from the workspace root and a stored path. The cases share one location taken
 * from a marked source, so the expected positions follow from its text. The functions under test
 * do not convert columns; they hand on what they are given.
 */
#include "lsp/protocol/conversions.hpp"

#include <gtest/gtest.h>

#include "annotated_source.hpp"

namespace vantrel::lsp {
namespace {

using Json = nlohmann::json;
using testing::AnnotatedSource;

// A stored location is rows and byte columns, as the extractor records it; "é" before the
// range makes its byte column differ from its UTF-16 character.
const AnnotatedSource stored("use a;\n\n\n/* é */ [[fn run() {\n    go();\n}]]\n");

SymbolLocation stored_location(std::string path) {
  const testing::SourceRange range = stored.range();
  return {std::move(path), range.start.line, range.start.column, range.end.line, range.end.column};
}

// The path contains a space, so that the URIs built from it have to show it as %20.
Symbol symbol(std::string name, SymbolKind kind, std::optional<std::string> container = std::nullopt) {
  Symbol s;
  s.name = std::move(name);
  s.kind = kind;
  s.location = stored_location("src/a b.rs");
  s.container_name = std::move(container);
  return s;
}

TEST(Conversions, MapsEveryKind) {
  std::vector<int> expected = {12, 6, 23, 10, 11, 5, 2, 14, 13, 8, 26, 11, 5, 7, 22, 12, 3, 21};
  // Ends the test on a kind added without its number, before the loop could index past the shorter
  // list.
  ASSERT_EQ(expected.size(), all_symbol_kinds.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(protocol_symbol_kind(all_symbol_kinds[i]), expected[i]) << as_str(all_symbol_kinds[i]);
  }
}

TEST(Conversions, KeepsTheStoredRangeAndJoinsThePathToTheRoot) {
  // Passed on unchanged: the character of the answer is the stored byte column.
  Json range = {{"start", {{"line", 3}, {"character", 9}}}, {"end", {{"line", 5}, {"character", 1}}}};
  EXPECT_EQ(range, testing::protocol_range_json(stored.range(), /*utf8=*/true));
  auto location = symbol_location_to_lsp(symbol("x", SymbolKind::Fn).location, "file:///ws");
  EXPECT_EQ(*location, (Json{{"uri", "file:///ws/src/a%20b.rs"}, {"range", range}}));

  SymbolLocation absolute{"/elsewhere/b.rs", 0, 0, 0, 1};
  EXPECT_EQ((*symbol_location_to_lsp(absolute, "file:///ws"))["uri"], "file:///elsewhere/b.rs");
  // An absolute path does not need the root, yet a root that is no file URI still gives no
  // location.
  EXPECT_EQ(symbol_location_to_lsp(absolute, "untitled:1"), std::nullopt);

  Json document_symbol = symbol_to_document_symbol(symbol("run", SymbolKind::Method, "Server"));
  EXPECT_EQ(document_symbol,
            (Json{{"name", "run"}, {"detail", "Server"}, {"kind", 6}, {"range", range}, {"selectionRange", range}}));
  // Without a container the key is left out, not set to null.
  EXPECT_FALSE(symbol_to_document_symbol(symbol("run", SymbolKind::Fn)).contains("detail"));

  auto information = symbol_to_information(symbol("Server", SymbolKind::Trait, "net"), "file:///ws");
  EXPECT_EQ(*information, (Json{{"name", "Server"},
                                {"kind", 11},
                                {"containerName", "net"},
                                {"location", {{"uri", "file:///ws/src/a%20b.rs"}, {"range", range}}}}));
  EXPECT_EQ(symbol_to_information(symbol("Server", SymbolKind::Trait), "untitled:1"), std::nullopt);
}

}  // namespace
}  // namespace vantrel::lsp
