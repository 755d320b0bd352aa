#include "lsp/languages/rust.hpp"

#include <algorithm>

#include "text/white_space.hpp"

namespace vantrel::lsp::rust {

namespace {

constexpr std::string_view query_text = R"(; Functions
(function_item name: (identifier) @fn.name) @fn.def

; Methods (inside impl blocks)
(impl_item type: (_) @impl.type body: (declaration_list (function_item name: (identifier) @method.name) @method.def))

; Structs
(struct_item name: (type_identifier) @struct.name) @struct.def

; Enums
(enum_item name: (type_identifier) @enum.name) @enum.def

; Traits
(trait_item name: (type_identifier) @trait.name) @trait.def

; Impl blocks
(impl_item type: (_) @impl.type) @impl.def

; Modules
(mod_item name: (identifier) @mod.name) @mod.def

; Constants
(const_item name: (identifier) @const.name) @const.def

; Static items
(static_item name: (identifier) @static.name) @static.def

; Type aliases
(type_item name: (type_identifier) @type.name) @type.def

; Macro definitions
(macro_definition name: (identifier) @macro.name) @macro.def
)";

enum CaptureCode { FnName, MethodName, ImplType, NamedItem, MacroName };

struct NamedItemCapture {
  std::string_view name;
  SymbolKind kind;
};

// Captures that become a plain symbol of one kind (statics are reported as constants).
constexpr NamedItemCapture named_items[] = {
    {"struct.name", SymbolKind::Struct}, {"enum.name", SymbolKind::Enum},   {"trait.name", SymbolKind::Trait},
    {"mod.name", SymbolKind::Mod},       {"const.name", SymbolKind::Const}, {"static.name", SymbolKind::Const},
    {"type.name", SymbolKind::Type},
};

// Codes at or above `NamedItem` index into `named_items`; macros come after them.
int capture_code(std::string_view name) {
  if (name == "fn.name") return FnName;
  if (name == "method.name") return MethodName;
  if (name == "impl.type") return ImplType;
  for (std::size_t i = 0; i < std::size(named_items); ++i) {
    if (named_items[i].name == name) return NamedItem + static_cast<int>(i);
  }
  if (name == "macro.name") return NamedItem + static_cast<int>(std::size(named_items));
  return syntax::ignored_capture;
}

// A symbol by the common rule, with the doc comment and (unless it is a macro) the
// visibility of its definition.
std::optional<Symbol> documented_symbol(TSNode name_node, SymbolKind kind, const syntax::Source& source) {
  std::optional<Symbol> symbol = syntax::symbol_from_name(name_node, kind, source);
  if (!symbol) return std::nullopt;
  TSNode definition = ts_node_parent(name_node);
  symbol->doc_comment = doc_comment(definition, source);
  if (kind != SymbolKind::Macro) symbol->visibility = visibility(definition, source);
  return symbol;
}

void apply_match(std::span<const syntax::Capture> captures, const syntax::Source& source,
                 std::vector<Symbol>& symbols) {
  std::optional<std::string> impl_type;
  for (const syntax::Capture& capture : captures) {
    std::optional<Symbol> symbol;
    if (capture.code == ImplType) {
      impl_type = syntax::node_text(capture.node, source);
    } else if (capture.code == FnName) {
      // Functions of impl blocks are methods (pattern 2) or, when nested deeper, nothing.
      if (!syntax::has_ancestor(capture.node, {"impl_item"})) {
        symbol = documented_symbol(capture.node, SymbolKind::Fn, source);
      }
    } else if (capture.code == MethodName) {
      symbol = documented_symbol(capture.node, SymbolKind::Method, source);
      if (symbol) symbol->container_name = impl_type;
    } else if (capture.code >= NamedItem) {
      std::size_t index = static_cast<std::size_t>(capture.code - NamedItem);
      SymbolKind kind = index < std::size(named_items) ? named_items[index].kind : SymbolKind::Macro;
      symbol = documented_symbol(capture.node, kind, source);
    }
    if (symbol) symbols.push_back(std::move(*symbol));
  }
}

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

}  // namespace

const syntax::LanguageRules& rules() {
  static const syntax::LanguageRules rust_rules{query_text, capture_code, apply_match};
  return rust_rules;
}

std::optional<std::string> visibility(TSNode definition, const syntax::Source& source) {
  std::optional<TSNode> modifier = syntax::first_child(definition, {"visibility_modifier"});
  if (!modifier) return std::nullopt;
  return syntax::node_text(*modifier, source);
}

std::optional<std::string> doc_comment(TSNode definition, const syntax::Source& source) {
  // Collected bottom-up from the definition; reversed into source order at the end.
  std::vector<std::string> pieces;
  for (TSNode sibling = ts_node_prev_sibling(definition); !ts_node_is_null(sibling);
       sibling = ts_node_prev_sibling(sibling)) {
    std::string text = syntax::node_text(sibling, source);
    if (syntax::is_kind(sibling, "line_comment")) {
      if (text.size() < 3 || !starts_with_any(text, "///", "//!")) break;
      pieces.push_back(line_comment_text(text));
      continue;
    }
    if (syntax::is_kind(sibling, "block_comment") && text.size() >= 3 && starts_with_any(text, "/**", "/*!")) {
      pieces.push_back(block_comment_text(text));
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

}  // namespace vantrel::lsp::rust
