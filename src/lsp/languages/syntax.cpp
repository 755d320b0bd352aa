/*
 * Keeps the path of a depth-first tree walk, resolves grammar names to ids, and turns nodes into
 * text and symbols. The walk clears the path, pushes the root, then pushes on the way down,
 * advances sideways and pops on the way up. Name lookups never stop at a failure: the first
 * unknown name is remembered until the check is made, so rules built before it must not be used if
 * it fails.
 */
#include "lsp/languages/syntax.hpp"

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace vantrel::lsp::syntax {

bool WalkPath::has_ancestor(std::initializer_list<TSSymbol> kinds, std::size_t from) const {
  for (std::size_t up = from; const PathNode* ancestor = at(up); ++up) {
    for (TSSymbol kind : kinds) {
      if (ancestor->symbol == kind) return true;
    }
  }
  return false;
}

// The sibling lists keep stale entries here; push empties a level's list before that level is used
// again.
void WalkPath::clear(bool keep_siblings) {
  nodes_.clear();
  keep_siblings_ = keep_siblings;
  // A file with a very long run of siblings (a generated table) leaves no large lists behind.
  constexpr std::size_t kept_siblings = 4096;
  for (std::vector<TSNode>& siblings : earlier_) {
    if (siblings.capacity() > kept_siblings) std::vector<TSNode>().swap(siblings);
  }
}

void WalkPath::push(const PathNode& node) {
  nodes_.push_back(node);
  if (earlier_.size() < nodes_.size()) earlier_.resize(nodes_.size());
  earlier_[nodes_.size() - 1].clear();
}

void WalkPath::advance(const PathNode& sibling) {
  // The node being left is recorded before it is overwritten: after moving from a over b to c, the
  // list holds a and b.
  if (keep_siblings_) earlier_[nodes_.size() - 1].push_back(nodes_.back().node);
  nodes_.back() = sibling;
}

void WalkPath::pop() {
  nodes_.pop_back();
}

TSSymbol GrammarNames::kind(std::string_view name, bool named) {
  TSSymbol symbol = ts_language_symbol_for_name(language_, name.data(), static_cast<std::uint32_t>(name.size()), named);
  // The runtime answers 0 for a name it does not know.
  if (symbol == 0 && !unknown_) unknown_ = fmt::format("Invalid node type {}", name);
  return symbol;
}

TSFieldId GrammarNames::field(std::string_view name) {
  TSFieldId field = ts_language_field_id_for_name(language_, name.data(), static_cast<std::uint32_t>(name.size()));
  if (field == 0 && !unknown_) unknown_ = fmt::format("Invalid field name {}", name);
  return field;
}

Result<void> GrammarNames::check(std::string_view failure_message) const {
  if (unknown_) return AppError::other(fmt::format(fmt::runtime(failure_message), *unknown_));
  return Result<void>::success();
}

std::string node_text(TSNode node, const Source& source) {
  std::uint32_t start = ts_node_start_byte(node);
  std::uint32_t end = ts_node_end_byte(node);
  // Checked first because substr throws on a start past the end, and end - start would wrap around
  // if negative.
  if (end > source.content.size() || start > end) return {};
  std::string_view text = source.content.substr(start, end - start);
  if (!text::is_valid_utf8(text)) return {};
  return std::string(text);
}

std::optional<TSNode> first_child(TSNode node, std::initializer_list<TSSymbol> kinds) {
  std::uint32_t count = ts_node_child_count(node);
  for (std::uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(node, i);
    for (TSSymbol kind : kinds) {
      // Child order decides, not the order of the kinds.
      if (ts_node_symbol(child) == kind) return child;
    }
  }
  return std::nullopt;
}

std::optional<TSNode> field_child(TSNode node, TSFieldId field, TSSymbol kind) {
  TSNode child = ts_node_child_by_field_id(node, field);
  if (ts_node_is_null(child) || ts_node_symbol(child) != kind) return std::nullopt;
  return child;
}

Symbol make_symbol(std::string name, SymbolKind kind, TSNode definition, const Source& source) {
  TSPoint start = ts_node_start_point(definition);
  TSPoint end = ts_node_end_point(definition);
  Symbol symbol;
  symbol.name = std::move(name);
  symbol.kind = kind;
  // Rows and columns count from zero, and columns are in bytes.
  symbol.location = {std::string(source.path), start.row, start.column, end.row, end.column};
  return symbol;
}

// The visited node must not be the root, since its parent is dereferenced unchecked.
Symbol named_symbol(const WalkPath& path, SymbolKind kind, const Source& source) {
  return make_symbol(node_text(path.current().node, source), kind, path.at(1)->node, source);
}

}  // namespace vantrel::lsp::syntax
