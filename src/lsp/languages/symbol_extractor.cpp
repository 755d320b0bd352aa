#include "lsp/languages/symbol_extractor.hpp"

#include <fmt/format.h>
#include <tree_sitter/api.h>

#include <filesystem>
#include <limits>

#include "lsp/languages/language.hpp"
#include "lsp/languages/parse_arena.hpp"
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

constexpr std::string_view symbol_extractor_log = "PARSER";

struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};

using ParserPtr = std::unique_ptr<TSParser, ParserDeleter>;
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;
using RulesPtr = std::unique_ptr<syntax::LanguageRules>;

// Fails when the runtime does not take the grammar (its version is outside the range it reads).
Result<void> check_language(const TSLanguage* language, std::string_view failure_message) {
  ParserPtr parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), language)) {
    return AppError::other(fmt::format(
        fmt::runtime(failure_message),
        fmt::format("Incompatible language version {}. Expected minimum {}, maximum {}", ts_language_version(language),
                    TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION, TREE_SITTER_LANGUAGE_VERSION)));
  }
  return Result<void>::success();
}

bool ends_with_tsx_or_jsx(std::string_view path) {
  return path.size() > 3 && (path.ends_with(".tsx") || path.ends_with(".jsx"));
}

}  // namespace

struct SymbolExtractor::Grammars {
  const TSLanguage* rust = tree_sitter_rust();
  RulesPtr rust_rules;
  const TSLanguage* typescript = tree_sitter_typescript();
  const TSLanguage* tsx = tree_sitter_tsx();
  RulesPtr typescript_rules;
  RulesPtr tsx_rules;
  const TSLanguage* ruby = tree_sitter_ruby();
  RulesPtr ruby_rules;
  syntax::WalkPath path;  // reused for every walk

  std::vector<Symbol> extract(Language language, std::string_view path, std::string_view content);
  void walk(const syntax::LanguageRules& rules, TSNode root, const syntax::Source& source,
            std::vector<Symbol>& symbols);
};

Result<SymbolExtractor> SymbolExtractor::create() {
  output::debug_log(symbol_extractor_log, "initializing symbol extractor");
  parse_arena::install_allocator();
  auto grammars = std::make_unique<Grammars>();

  // Each step in order; the first failure ends the construction.
  if (auto checked = check_language(grammars->rust, "Failed to set Rust language: {}"); !checked) {
    return checked.error();
  }
  auto rust_rules = rust::make_rules(grammars->rust);
  if (!rust_rules) return rust_rules.error();
  grammars->rust_rules = std::move(rust_rules).value();

  if (auto checked = check_language(grammars->typescript, "Failed to set TypeScript language: {}"); !checked) {
    return checked.error();
  }
  if (auto checked = check_language(grammars->tsx, "Failed to set TSX language: {}"); !checked) {
    return checked.error();
  }
  auto typescript_rules = typescript::make_rules(grammars->typescript, "TypeScript");
  if (!typescript_rules) return typescript_rules.error();
  grammars->typescript_rules = std::move(typescript_rules).value();
  auto tsx_rules = typescript::make_rules(grammars->tsx, "TSX");
  if (!tsx_rules) return tsx_rules.error();
  grammars->tsx_rules = std::move(tsx_rules).value();

  if (auto checked = check_language(grammars->ruby, "Failed to set Ruby language: {}"); !checked) {
    return checked.error();
  }
  auto ruby_rules = ruby::make_rules(grammars->ruby);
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
  output::debug_log(symbol_extractor_log, "extracting symbols from {} ({})", path, language_name(language));
  std::vector<Symbol> symbols;
  if (language == Language::Unknown) {
    output::debug_log(symbol_extractor_log, "unsupported language for {}", path);
  } else {
    symbols = grammars_->extract(language, path, content);
  }
  output::debug_log(symbol_extractor_log, "extracted {} symbols from {}", symbols.size(), path);
  return symbols;
}

std::vector<Symbol> SymbolExtractor::Grammars::extract(Language language, std::string_view path,
                                                       std::string_view content) {
  const TSLanguage* grammar = nullptr;
  const syntax::LanguageRules* rules = nullptr;
  bool tsx = ends_with_tsx_or_jsx(path);
  switch (language) {
    case Language::Rust:
      grammar = rust;
      rules = rust_rules.get();
      break;
    case Language::TypeScript:
    case Language::JavaScript:
      grammar = tsx ? this->tsx : typescript;
      rules = tsx ? tsx_rules.get() : typescript_rules.get();
      break;
    case Language::Ruby:
      grammar = ruby;
      rules = ruby_rules.get();
      break;
    case Language::Unknown:
      return {};
  }
  // The runtime counts bytes in 32 bits; larger content cannot be parsed.
  if (content.size() > std::numeric_limits<std::uint32_t>::max()) return {};

  // The parser, the tree and the walk's cursor live and die inside the arena's scope (a parser
  // keeps buffers it grew while parsing, so each file gets a new one). The symbols are not
  // tree-sitter's: they go to the heap.
  std::vector<Symbol> symbols;
  {
    ParseArenaScope arena;
    ParserPtr parser(ts_parser_new());
    ts_parser_set_language(parser.get(), grammar);  // cannot fail: checked in create
    TreePtr tree(
        ts_parser_parse_string(parser.get(), nullptr, content.data(), static_cast<std::uint32_t>(content.size())));
    if (!tree) return {};
    walk(*rules, ts_tree_root_node(tree.get()), syntax::Source{path, content}, symbols);
    // Deleting a tree visits every node; when the arena holds all of it, its end is enough.
    if (arena.holds_everything()) static_cast<void>(tree.release());
  }
  if (language == Language::TypeScript || language == Language::JavaScript) {
    typescript::collapse_adjacent_duplicates(symbols);
  }
  return symbols;
}

// Every node of the tree, depth first, each shown to the rules once with the path to it; below a
// node the rules' needs mark as holding no definition, only when the grammar says so for it (no
// syntax error there).
void SymbolExtractor::Grammars::walk(const syntax::LanguageRules& rules, TSNode root, const syntax::Source& source,
                                     std::vector<Symbol>& symbols) {
  const syntax::WalkNeeds& needs = rules.needs();
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  auto here = [&](TSSymbol parent) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    TSSymbol symbol = ts_node_symbol(node);
    bool field_read = needs.field_of.contains(symbol) || needs.fields_under.contains(parent);
    return syntax::PathNode{node, symbol, field_read ? ts_tree_cursor_current_field_id(&cursor) : TSFieldId{0}};
  };
  // Whether the walk goes below the visited node (a leaf needs no call into the cursor).
  auto descends = [&] {
    const syntax::PathNode& node = path.current();
    if (ts_node_child_count(node.node) == 0) return false;
    return !needs.holds_no_definitions.contains(node.symbol) || ts_node_has_error(node.node);
  };
  path.clear(needs.siblings);
  path.push(syntax::PathNode{root, ts_node_symbol(root), 0});
  rules.visit(path, source, symbols);
  while (true) {
    if (descends() && ts_tree_cursor_goto_first_child(&cursor)) {
      TSSymbol parent = path.current().symbol;
      path.push(here(parent));
      rules.visit(path, source, symbols);
      continue;
    }
    // No way down: on to the next sibling of this node or of the nearest ancestor that has one.
    bool moved = false;
    while (!moved) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        path.advance(here(path.at(1)->symbol));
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
