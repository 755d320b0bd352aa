/*
 * Checks language detection and symbol extraction on small inline sources: grammar choice, odd
 * bytes, very deep nesting, syntax errors and log output. Most tests build one extractor, pass it
 * a path and a text, and reduce the symbols to their names. The path picks the language and is
 * never opened, so the files named here need not exist. One extractor serves several files in a
 * row, which also shows that nothing carries over from one text to the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lsp/languages/language.hpp"
#include "lsp/languages/symbol_extractor.hpp"
#include "lsp_test_support.hpp"

namespace vantrel::lsp {
namespace {

// Records a failure with ADD_FAILURE because the ASSERT macros return nothing and so cannot be
// used in a function that returns a value.
SymbolExtractor make_extractor() {
  auto extractor = SymbolExtractor::create();
  if (!extractor) ADD_FAILURE() << extractor.error().message();
  return std::move(extractor).value();
}

// Keeps the order in which symbols are yielded, so comparing the result also checks their order
// and number.
std::vector<std::string> names(const std::vector<Symbol>& symbols) {
  std::vector<std::string> out;
  for (const Symbol& symbol : symbols) out.push_back(symbol.name);
  return out;
}

TEST(DetectLanguage, FromFileNameAndExtension) {
  struct Case {
    const char* path;
    Language language;
  };
  // Whole names such as "Gemfile" must match in case, but extensions need not: "MAIN.RS" is Rust
  // while "gemfile" is unknown. Only the last component counts, so "dir.rb/file" is unknown, yet a
  // trailing slash is ignored and "lib.rs/" is still Rust. An extension with a byte that is not
  // UTF-8 matches nothing.
  const Case cases[] = {
      {"Gemfile", Language::Ruby},     {"dir/Rakefile", Language::Ruby},    {"Vagrantfile", Language::Ruby},
      {"gemfile", Language::Unknown},  {"Gemfile.lock", Language::Unknown}, {"Rakefile.bak", Language::Unknown},
      {"MAIN.RS", Language::Rust},     {"app.TS", Language::TypeScript},    {"app.TSX", Language::TypeScript},
      {"a.tsx", Language::TypeScript}, {"a.jsx", Language::JavaScript},     {"a.mjs", Language::JavaScript},
      {"a.cjs", Language::JavaScript}, {"x.rake", Language::Ruby},          {"x.gemspec", Language::Ruby},
      {".bashrc", Language::Unknown},  {"Makefile", Language::Unknown},     {"notes.md", Language::Unknown},
      {"a.", Language::Unknown},       {"src/..", Language::Unknown},       {"/", Language::Unknown},
      {"lib.rs/", Language::Rust},     {"dir.rb/file", Language::Unknown},  {"a.\xFFrs", Language::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_language(c.path), c.language) << c.path;
  }
  EXPECT_EQ(language_name(Language::JavaScript), "javascript");
  EXPECT_EQ(language_name(Language::Unknown), "unknown");
}

// JSX only parses with the TSX grammar, which the extractor picks by a case-sensitive
// ".tsx" or ".jsx" ending; every other TypeScript or JavaScript path gets the TypeScript one.
TEST(SymbolExtractor, ChoosesTheTsxGrammarByCaseSensitiveSuffix) {
  SymbolExtractor extractor = make_extractor();
  const std::string jsx = "function wrap() { return <div><span></span></div>; }\nfunction after() {}\n";
  const std::vector<std::string> both = {"wrap", "after"};
  EXPECT_EQ(names(extractor.extract_symbols("a.tsx", jsx)), both);
  EXPECT_EQ(names(extractor.extract_symbols("a.jsx", jsx)), both);
  // "a.TSX" is detected as TypeScript but does not get the TSX grammar, because detection ignores
  // case and the grammar choice does not.
  for (const char* typescript_grammar : {"a.ts", "a.TSX", "a.js", "a.mjs", "a.cjs"}) {
    // Asserts only that the result differs, since what error recovery salvages from JSX under the
    // wrong grammar is not fixed here.
    EXPECT_NE(names(extractor.extract_symbols(typescript_grammar, jsx)), both) << typescript_grammar;
  }
}

TEST(SymbolExtractor, KeepsTheCallersPathAndHandlesOddContent) {
  SymbolExtractor extractor = make_extractor();
  EXPECT_TRUE(extractor.extract_symbols("empty.rs", "").empty());

  auto symbols = extractor.extract_symbols("./src/../lib.rs", "fn a() {}\n");
  ASSERT_EQ(symbols.size(), 1u);
  // The path comes back exactly as given, with "./" and "src/.." left in place, so callers can
  // match symbols to the string they passed.
  EXPECT_EQ(symbols[0].location.path, "./src/../lib.rs");

  // Bytes that are not UTF-8 are still parsed; a node whose text is not UTF-8 reads as "".
  symbols = extractor.extract_symbols("a.rs", "impl X</* \xFF */ T> { fn m() {} }\nfn ok() {}\n");
  ASSERT_EQ(names(symbols), (std::vector<std::string>{"m", "ok"}));
  // The bad byte sits in a comment within the impl's type, so the container's text is unreadable.
  // The container is then an empty string, not an absent one: the method still counts as having
  // one.
  EXPECT_EQ(symbols[0].container_name, "");
}

std::string repeated(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// A definition thousands of levels down is still found, with its enclosing names; a long run
// of siblings before a definition does not hide its doc comment. One extractor takes the
// files one after the other.
TEST(SymbolExtractor, FindsDefinitionsDeepDownAndAfterLongRunsOfSiblings) {
  // Used both as the nesting depth and as the number of siblings.
  constexpr int depth = 3000;
  struct Case {
    std::string path;
    std::string content;
    std::vector<std::string> names;
    std::optional<std::string> last_container;
  };
  // The last symbol's container shows whether enclosing names survive the depth. Ruby's "inner"
  // still belongs to "Outer" through 3000 "begin" blocks, and "m" belongs to "Inner". Rust's
  // "inner" has none, because an enclosing function is not a container.
  const Case cases[] = {
      {"deep.rs",
       "fn outer() {" + repeated("{", depth) + "fn inner() {}" + repeated("}", depth) + "}\n",
       {"outer", "inner"},
       std::nullopt},
      {"deep.ts",
       "function outer() {" + repeated("{", depth) + "class Inner { m() {} }" + repeated("}", depth) + "}\n",
       {"outer", "Inner", "m"},
       "Inner"},
      {"deep.rb",
       "module Outer\n" + repeated("begin\n", depth) + "def inner; end\n" + repeated("end\n", depth) + "end\n",
       {"Outer", "inner"},
       "Outer"},
  };
  SymbolExtractor extractor = make_extractor();
  for (const Case& c : cases) {
    std::vector<Symbol> symbols = extractor.extract_symbols(c.path, c.content);
    EXPECT_EQ(names(symbols), c.names) << c.path;
    // Stops the test before back() is called on an empty vector, which would be undefined.
    ASSERT_FALSE(symbols.empty());
    EXPECT_EQ(symbols.back().container_name, c.last_container) << c.path;
  }

  std::vector<Symbol> flat =
      extractor.extract_symbols("flat.rs", repeated("const A: u8 = 0;\n", depth) + "/// Last.\npub fn last() {}\n");
  // 3000 constants plus the final function make 3001 symbols.
  ASSERT_EQ(flat.size(), depth + 1u);
  EXPECT_EQ(flat.back().name, "last");
  EXPECT_EQ(flat.back().doc_comment, "Last.");
  EXPECT_EQ(flat.back().visibility, "pub");
  EXPECT_EQ(flat.back().location.start_line, static_cast<std::uint32_t>(depth + 1));
  EXPECT_FALSE(flat.front().doc_comment.has_value());
}

// The walk does not go below a macro's token trees, a literal, a comment or an import's list,
// where the grammar parses no definition; a syntax error inside one of them (where error
// recovery may put anything) is walked through. Either way every definition around them, and
// the doc comment made of comments, is found.
TEST(SymbolExtractor, FindsDefinitionsAroundTokenTreesLiteralsAndImportLists) {
  struct Case {
    const char* path;
    std::string content;
    std::vector<std::string> names;
  };
  // In the well-formed rows, text that merely looks like a definition gives no symbol. The broken
  // rows pin what remains after error recovery: the unclosed "(" in unclosed.rs swallows
  // everything, so even "after" is lost, while nested.rs loses "e" but keeps "f", "m" and "g".
  const Case cases[] = {
      {"tokens.rs", "m! { fn inside() {} }\nfn after() {}\n", {"after"}},
      {"rules.rs", "macro_rules! q { ($x:expr) => { fn inside() {} }; }\nfn after() {}\n", {"q", "after"}},
      {"text.rs",
       "const S: &str = \"fn inside() {}\";\nconst R: &str = r#\"fn raw() {}\"#;\nfn after() {}\n",
       {"S", "R", "after"}},
      {"unclosed.rs", "m!( fn inside() {} ;\nfn after() {}\n", {}},
      {"stray.rs", "fn a() { m!{ \"unterminated } }\nstruct After;\n", {"a", "After"}},
      {"nested.rs", "x!( [ fn e() {} ) fn f() {}\nmod m { fn g() {} }\n", {"f", "m", "g"}},
      {"imports.ts",
       "import { a, b as c } from \"m\";\nexport { a };\nconst s = \"function x() {}\";\n"
       "const r = /class Y {}/g;\nfunction after() {}\n",
       {"s", "r", "after"}},
      {"broken.ts", "import { function f() {} from \"m\";\nclass After {}\n", {"After"}},
      {"broken.tsx", "export { class X {} };\nfunction after() {}\n", {"after"}},
  };
  SymbolExtractor extractor = make_extractor();
  for (const Case& c : cases) {
    EXPECT_EQ(names(extractor.extract_symbols(c.path, c.content)), c.names) << c.path << ": " << c.content;
  }
  std::vector<Symbol> documented =
      extractor.extract_symbols("doc.rs", "/// Has `m!{}`\n/// and \"text\".\npub fn documented() {}\n");
  ASSERT_EQ(names(documented), (std::vector<std::string>{"documented"}));
  // The "///" markers are stripped and the lines joined by a newline; the macro and the quotes
  // inside stay plain text.
  EXPECT_EQ(documented[0].doc_comment, "Has `m!{}`\nand \"text\".");
}

TEST(SymbolExtractor, UnknownLanguageGivesNothingAndSaysSo) {
  SymbolExtractor extractor = make_extractor();
  // Capture starts after the extractor is built, so its "initializing" line is not among those
  // expected below.
  testing::CapturedDebugLog log;
  EXPECT_TRUE(extractor.extract_symbols("notes.md", "fn a() {}").empty());
  EXPECT_EQ(log.lines("PARSER"), (std::vector<std::string>{
                                     "extracting symbols from notes.md (unknown)",
                                     "unsupported language for notes.md",
                                     "extracted 0 symbols from notes.md",
                                 }));
}

TEST(SymbolExtractor, LogsTheLanguageAndCount) {
  // Here the capture must come first, or the "initializing" line would be missed.
  testing::CapturedDebugLog log;
  SymbolExtractor extractor = make_extractor();
  extractor.extract_symbols("lib/a.rb", "class A\n  def b; end\nend\n");
  EXPECT_EQ(log.lines("PARSER"), (std::vector<std::string>{
                                     "initializing symbol extractor",
                                     "extracting symbols from lib/a.rb (ruby)",
                                     "extracted 2 symbols from lib/a.rb",
                                 }));
}

}  // namespace
}  // namespace vantrel::lsp
