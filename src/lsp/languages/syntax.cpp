#include "lsp/languages/syntax.hpp"

#include <cstring>

#include "text/utf8.hpp"

namespace vantrel::lsp::syntax {

std::string node_text(TSNode node, const Source& source) {
  std::uint32_t start = ts_node_start_byte(node);
  std::uint32_t end = ts_node_end_byte(node);
  if (end > source.content.size() || start > end) return {};
  std::string_view text = source.content.substr(start, end - start);
  if (!text::is_valid_utf8(text)) return {};
  return std::string(text);
}

bool is_kind(TSNode node, std::string_view kind) {
  return ts_node_type(node) == kind;
}

std::optional<TSNode> parent_of(TSNode node) {
  TSNode parent = ts_node_parent(node);
  if (ts_node_is_null(parent)) return std::nullopt;
  return parent;
}

std::optional<TSNode> nearest_ancestor(TSNode node, std::string_view kind) {
  for (std::optional<TSNode> ancestor = parent_of(node); ancestor; ancestor = parent_of(*ancestor)) {
    if (is_kind(*ancestor, kind)) return ancestor;
  }
  return std::nullopt;
}

bool has_ancestor(TSNode node, std::initializer_list<std::string_view> kinds) {
  for (std::optional<TSNode> ancestor = parent_of(node); ancestor; ancestor = parent_of(*ancestor)) {
    for (std::string_view kind : kinds) {
      if (is_kind(*ancestor, kind)) return true;
    }
  }
  return false;
}

std::optional<TSNode> first_child(TSNode node, std::initializer_list<std::string_view> kinds) {
  std::uint32_t count = ts_node_child_count(node);
  for (std::uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(node, i);
    for (std::string_view kind : kinds) {
      if (is_kind(child, kind)) return child;
    }
  }
  return std::nullopt;
}

Symbol make_symbol(std::string name, SymbolKind kind, TSNode definition, const Source& source) {
  TSPoint start = ts_node_start_point(definition);
  TSPoint end = ts_node_end_point(definition);
  Symbol symbol;
  symbol.name = std::move(name);
  symbol.kind = kind;
  symbol.location = {std::string(source.path), start.row, start.column, end.row, end.column};
  return symbol;
}

std::optional<Symbol> symbol_from_name(TSNode name_node, SymbolKind kind, const Source& source) {
  std::optional<TSNode> definition = parent_of(name_node);
  if (!definition) return std::nullopt;
  return make_symbol(node_text(name_node, source), kind, *definition, source);
}

}  // namespace vantrel::lsp::syntax
