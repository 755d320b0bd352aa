#include "lsp/languages/rust.hpp"

#include <algorithm>

#include "text/white_space.hpp"

namespace vantrel::lsp::rust {

namespace {

// The kinds and fields the rules look at, resolved for the grammar.
struct Names {
  TSSymbol identifier, type_identifier, function_item, impl_item, declaration_list, struct_item, enum_item, trait_item,
      mod_item, const_item, static_item, type_item, macro_definition, visibility_modifier, line_comment, block_comment,
      token_tree, macro_rule, string_literal, raw_string_literal;
  TSFieldId name, type, body;

  explicit Names(syntax::GrammarNames& g)
      : identifier(g.kind("identifier")),
        type_identifier(g.kind("type_identifier")),
        function_item(g.kind("function_item")),
        impl_item(g.kind("impl_item")),
        declaration_list(g.kind("declaration_list")),
        struct_item(g.kind("struct_item")),
        enum_item(g.kind("enum_item")),
        trait_item(g.kind("trait_item")),
        mod_item(g.kind("mod_item")),
        const_item(g.kind("const_item")),
        static_item(g.kind("static_item")),
        type_item(g.kind("type_item")),
        macro_definition(g.kind("macro_definition")),
        visibility_modifier(g.kind("visibility_modifier")),
        line_comment(g.kind("line_comment")),
        block_comment(g.kind("block_comment")),
        token_tree(g.kind("token_tree")),
        macro_rule(g.kind("macro_rule")),
        string_literal(g.kind("string_literal")),
        raw_string_literal(g.kind("raw_string_literal")),
        name(g.field("name")),
        type(g.field("type")),
        body(g.field("body")) {}
};

std::optional<std::string> visibility_of(const Names& names, TSNode definition, const syntax::Source& source);
std::optional<std::string> doc_comment_of(const Names& names, std::span<const TSNode> siblings_before,
                                          const syntax::Source& source);

// The shapes, each recognised at the definition's name node:
//   a function: (function_item name: (identifier)), unless inside an impl block;
//   a method: (impl_item type: (_) body: (declaration_list (function_item name: (identifier)))),
//     whose container is the impl's type as written;
//   structs, enums, traits, modules, constants and statics (as constants), type aliases and
//     macros: their item with a `name:` of the item's name kind.
// A method's name node also has the function shape; the method comes first (its shape starts
// higher up) and the function is then left out for lying in an impl block.
class Rules final : public syntax::LanguageRules {
 public:
  explicit Rules(syntax::GrammarNames& grammar) : names_(grammar) {
    // The fields read below: a name's, and the impl body's.
    needs_.field_of = {names_.identifier, names_.type_identifier, names_.declaration_list};
    // Token trees (a macro's arguments and rules) hold tokens, literals and more token trees;
    // literals and comments hold their text's pieces. No item is parsed inside any of them.
    needs_.holds_no_definitions = {names_.token_tree,         names_.macro_rule,   names_.string_literal,
                                   names_.raw_string_literal, names_.line_comment, names_.block_comment};
    needs_.siblings = true;  // for the doc comment
  }

  const syntax::WalkNeeds& needs() const override { return needs_; }

  void visit(const syntax::WalkPath& path, const syntax::Source& source, std::vector<Symbol>& symbols) const override {
    const syntax::PathNode& name = path.current();
    if (name.field != names_.name) return;
    const syntax::PathNode* item = path.at(1);
    if (item == nullptr) return;
    if (name.symbol == names_.identifier) {
      if (item->symbol == names_.function_item) {
        if (auto impl_type = method_impl_type(path)) {
          Symbol method = documented(path, SymbolKind::Method, source);
          method.container_name = syntax::node_text(*impl_type, source);
          symbols.push_back(std::move(method));
        }
        if (!path.has_ancestor({names_.impl_item})) symbols.push_back(documented(path, SymbolKind::Fn, source));
      } else if (item->symbol == names_.mod_item) {
        symbols.push_back(documented(path, SymbolKind::Mod, source));
      } else if (item->symbol == names_.const_item || item->symbol == names_.static_item) {
        symbols.push_back(documented(path, SymbolKind::Const, source));
      } else if (item->symbol == names_.macro_definition) {
        symbols.push_back(documented(path, SymbolKind::Macro, source));
      }
    } else if (name.symbol == names_.type_identifier) {
      if (item->symbol == names_.struct_item) {
        symbols.push_back(documented(path, SymbolKind::Struct, source));
      } else if (item->symbol == names_.enum_item) {
        symbols.push_back(documented(path, SymbolKind::Enum, source));
      } else if (item->symbol == names_.trait_item) {
        symbols.push_back(documented(path, SymbolKind::Trait, source));
      } else if (item->symbol == names_.type_item) {
        symbols.push_back(documented(path, SymbolKind::Type, source));
      }
    }
  }

 private:
  // The impl's type node when the visited name's function is an item of an impl block's body.
  std::optional<TSNode> method_impl_type(const syntax::WalkPath& path) const {
    const syntax::PathNode* list = path.at(2);
    const syntax::PathNode* impl = path.at(3);
    if (list == nullptr || impl == nullptr) return std::nullopt;
    if (list->symbol != names_.declaration_list || list->field != names_.body || impl->symbol != names_.impl_item) {
      return std::nullopt;
    }
    TSNode type = ts_node_child_by_field_id(impl->node, names_.type);
    if (ts_node_is_null(type) || !ts_node_is_named(type)) return std::nullopt;
    return type;
  }

  // The symbol of the visited name: its definition is the parent, with the doc comment above
  // it and (unless it is a macro) its visibility.
  Symbol documented(const syntax::WalkPath& path, SymbolKind kind, const syntax::Source& source) const {
    TSNode definition = path.at(1)->node;
    Symbol symbol = syntax::named_symbol(path, kind, source);
    symbol.doc_comment = doc_comment_of(names_, path.siblings_before(1), source);
    if (kind != SymbolKind::Macro) symbol.visibility = visibility_of(names_, definition, source);
    return symbol;
  }

  Names names_;
  syntax::WalkNeeds needs_;
};

bool starts_with_any(std::string_view text, std::string_view a, std::string_view b) {
  return text.starts_with(a) || text.starts_with(b);
}

std::string_view strip_leading(std::string_view text, std::string_view prefix) {
  while (!prefix.empty() && text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string_view strip_trailing(std::string_view text, std::string_view suffix) {
  while (!suffix.empty() && text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

// Lines end at "\n" or "\r\n"; an empty piece after the last line break is no line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (line.ends_with('\r') && newline != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

std::string line_comment_text(std::string_view comment) {
  return std::string(text::trim_white_space(strip_leading(comment, "/")));
}

std::string block_comment_text(std::string_view comment) {
  std::string_view body = strip_leading(comment, "/**");
  body = strip_leading(body, "/*!");
  body = strip_trailing(body, "*/");
  std::string text;
  bool first = true;
  for (std::string_view line : split_lines(body)) {
    if (!first) text.push_back('\n');
    first = false;
    text.append(text::trim_white_space(strip_leading(text::trim_white_space(line), "*")));
  }
  return text;
}

std::optional<std::string> visibility_of(const Names& names, TSNode definition, const syntax::Source& source) {
  std::optional<TSNode> modifier = syntax::first_child(definition, {names.visibility_modifier});
  if (!modifier) return std::nullopt;
  return syntax::node_text(*modifier, source);
}

std::optional<std::string> doc_comment_of(const Names& names, std::span<const TSNode> siblings_before,
                                          const syntax::Source& source) {
  // Collected bottom-up from the definition; reversed into source order at the end.
  std::vector<std::string> pieces;
  for (auto sibling = siblings_before.rbegin(); sibling != siblings_before.rend(); ++sibling) {
    TSSymbol kind = ts_node_symbol(*sibling);
    if (kind == names.line_comment) {
      std::string text = syntax::node_text(*sibling, source);
      if (text.size() < 3 || !starts_with_any(text, "///", "//!")) break;
      pieces.push_back(line_comment_text(text));
      continue;
    }
    if (kind == names.block_comment) {
      std::string text = syntax::node_text(*sibling, source);
      if (text.size() >= 3 && starts_with_any(text, "/**", "/*!")) pieces.push_back(block_comment_text(text));
    }
    // A block doc comment ends the walk; so does anything else.
    break;
  }
  if (pieces.empty()) return std::nullopt;
  std::reverse(pieces.begin(), pieces.end());
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += pieces[i];
  }
  return joined;
}

}  // namespace

Result<std::unique_ptr<syntax::LanguageRules>> make_rules(const TSLanguage* language) {
  return syntax::make_rules<Rules>(language, "Failed to prepare Rust symbol rules: {}");
}

}  // namespace vantrel::lsp::rust
