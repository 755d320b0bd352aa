#include "lsp/languages/symbol_extractor.hpp"

#include <fmt/format.h>
#include <tree_sitter/api.h>

#include <filesystem>
#include <limits>

#include "lsp/languages/language.hpp"
#include "lsp/languages/ruby.hpp"
#include "lsp/languages/rust.hpp"
#include "lsp/languages/syntax.hpp"
#include "lsp/languages/typescript.hpp"
#include "output/debug_log.hpp"

extern "C" {
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_ruby(void);
}

namespace vantrel::lsp {

namespace {

constexpr std::string_view log_component = "PARSER";

struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};

using ParserPtr = std::unique_ptr<TSParser, ParserDeleter>;
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;
using RulesPtr = std::unique_ptr<syntax::LanguageRules>;

Result<ParserPtr> make_parser(const TSLanguage* language, std::string_view failure_message) {
  ParserPtr parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), language)) {
    return AppError::other(fmt::format(
        fmt::runtime(failure_message),
        fmt::format("Incompatible language version {}. Expected minimum {}, maximum {}", ts_language_version(language),
                    TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION, TREE_SITTER_LANGUAGE_VERSION)));
  }
  return parser;
}

bool ends_with_tsx_or_jsx(std::string_view path) {
  return path.size() > 3 && (path.ends_with(".tsx") || path.ends_with(".jsx"));
}

}  // namespace

struct SymbolExtractor::Grammars {
  ParserPtr rust_parser;
  RulesPtr rust_rules;
  ParserPtr typescript_parser;
  ParserPtr tsx_parser;
  RulesPtr typescript_rules;
  RulesPtr tsx_rules;
  ParserPtr ruby_parser;
  RulesPtr ruby_rules;
  syntax::WalkPath path;  // reused for every walk

  std::vector<Symbol> extract(Language language, std::string_view path, std::string_view content);
  void walk(const syntax::LanguageRules& rules, TSNode root, const syntax::Source& source,
            std::vector<Symbol>& symbols);
};

Result<SymbolExtractor> SymbolExtractor::create() {
  output::debug_log(log_component, "initializing symbol extractor");
  auto grammars = std::make_unique<Grammars>();

  // Each step in order; the first failure ends the construction.
  auto rust_parser = make_parser(tree_sitter_rust(), "Failed to set Rust language: {}");
  if (!rust_parser) return rust_parser.error();
  grammars->rust_parser = std::move(rust_parser).value();
  auto rust_rules = rust::make_rules(tree_sitter_rust());
  if (!rust_rules) return rust_rules.error();
  grammars->rust_rules = std::move(rust_rules).value();

  auto typescript_parser = make_parser(tree_sitter_typescript(), "Failed to set TypeScript language: {}");
  if (!typescript_parser) return typescript_parser.error();
  grammars->typescript_parser = std::move(typescript_parser).value();
  auto tsx_parser = make_parser(tree_sitter_tsx(), "Failed to set TSX language: {}");
  if (!tsx_parser) return tsx_parser.error();
  grammars->tsx_parser = std::move(tsx_parser).value();
  auto typescript_rules = typescript::make_rules(tree_sitter_typescript(), "TypeScript");
  if (!typescript_rules) return typescript_rules.error();
  grammars->typescript_rules = std::move(typescript_rules).value();
  auto tsx_rules = typescript::make_rules(tree_sitter_tsx(), "TSX");
  if (!tsx_rules) return tsx_rules.error();
  grammars->tsx_rules = std::move(tsx_rules).value();

  auto ruby_parser = make_parser(tree_sitter_ruby(), "Failed to set Ruby language: {}");
  if (!ruby_parser) return ruby_parser.error();
  grammars->ruby_parser = std::move(ruby_parser).value();
  auto ruby_rules = ruby::make_rules(tree_sitter_ruby());
  if (!ruby_rules) return ruby_rules.error();
  grammars->ruby_rules = std::move(ruby_rules).value();

  return SymbolExtractor(std::move(grammars));
}

SymbolExtractor::SymbolExtractor(std::unique_ptr<Grammars> grammars) : grammars_(std::move(grammars)) {}
SymbolExtractor::SymbolExtractor(SymbolExtractor&&) noexcept = default;
SymbolExtractor& SymbolExtractor::operator=(SymbolExtractor&&) noexcept = default;
SymbolExtractor::~SymbolExtractor() = default;

std::vector<Symbol> SymbolExtractor::extract_symbols(std::string_view path, std::string_view content) {
  Language language = detect_language(std::filesystem::path(path));
  output::debug_log(log_component, "extracting symbols from {} ({})", path, language_name(language));
  std::vector<Symbol> symbols;
  if (language == Language::Unknown) {
    output::debug_log(log_component, "unsupported language for {}", path);
  } else {
    symbols = grammars_->extract(language, path, content);
  }
  output::debug_log(log_component, "extracted {} symbols from {}", symbols.size(), path);
  return symbols;
}

std::vector<Symbol> SymbolExtractor::Grammars::extract(Language language, std::string_view path,
                                                       std::string_view content) {
  TSParser* parser = nullptr;
  const syntax::LanguageRules* rules = nullptr;
  bool tsx = ends_with_tsx_or_jsx(path);
  switch (language) {
    case Language::Rust:
      parser = rust_parser.get();
      rules = rust_rules.get();
      break;
    case Language::TypeScript:
    case Language::JavaScript:
      parser = tsx ? tsx_parser.get() : typescript_parser.get();
      rules = tsx ? tsx_rules.get() : typescript_rules.get();
      break;
    case Language::Ruby:
      parser = ruby_parser.get();
      rules = ruby_rules.get();
      break;
    case Language::Unknown:
      return {};
  }
  // The runtime counts bytes in 32 bits; larger content cannot be parsed.
  if (content.size() > std::numeric_limits<std::uint32_t>::max()) return {};
  TreePtr tree(ts_parser_parse_string(parser, nullptr, content.data(), static_cast<std::uint32_t>(content.size())));
  if (!tree) return {};

  std::vector<Symbol> symbols;
  walk(*rules, ts_tree_root_node(tree.get()), syntax::Source{path, content}, symbols);
  if (language == Language::TypeScript || language == Language::JavaScript) {
    typescript::collapse_adjacent_duplicates(symbols);
  }
  return symbols;
}

// Every node of the tree, depth first, each shown to the rules once with the path to it.
void SymbolExtractor::Grammars::walk(const syntax::LanguageRules& rules, TSNode root, const syntax::Source& source,
                                     std::vector<Symbol>& symbols) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  auto here = [&] {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    return syntax::PathNode{node, ts_node_symbol(node), ts_tree_cursor_current_field_id(&cursor)};
  };
  path.clear();
  path.push(here());
  rules.visit(path, source, symbols);
  while (true) {
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      path.push(here());
      rules.visit(path, source, symbols);
      continue;
    }
    // A leaf: on to the next sibling of it or of the nearest ancestor that has one.
    bool moved = false;
    while (!moved) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        path.advance(here());
        rules.visit(path, source, symbols);
        moved = true;
      } else if (ts_tree_cursor_goto_parent(&cursor)) {
        path.pop();
      } else {
        ts_tree_cursor_delete(&cursor);
        return;
      }
    }
  }
}

}  // namespace vantrel::lsp
