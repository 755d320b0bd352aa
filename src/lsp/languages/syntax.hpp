#pragma once

// Shared vocabulary of the per-language symbol rules. Internal to the extractor: it exposes
// tree-sitter types, so only the .cpp files of this folder include it.

#include <tree_sitter/api.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/records/records.hpp"

namespace vantrel::lsp::syntax {

// One captured node of a query match, with the language's own number for the capture's name
// (`ignored_capture` for names the rules do not act on).
struct Capture {
  int code;
  TSNode node;
};

inline constexpr int ignored_capture = -1;

// The file being extracted.
struct Source {
  std::string_view path;
  std::string_view content;
};

// What one language contributes to the extractor: its query, the numbering of the capture
// names that its rules act on, and the rules that turn one match into symbols.
struct LanguageRules {
  std::string_view query_text;
  // The rule number of a capture name, or `ignored_capture`.
  int (*capture_code)(std::string_view capture_name);
  // Appends the symbols of one match, its captures in match order.
  void (*apply_match)(std::span<const Capture> captures, const Source& source, std::vector<Symbol>& symbols);
};

// The bytes of the node as text; empty when they are not valid UTF-8.
std::string node_text(TSNode node, const Source& source);

bool is_kind(TSNode node, std::string_view kind);

// The nearest ancestor (parent first) of the given kind, if any.
std::optional<TSNode> nearest_ancestor(TSNode node, std::string_view kind);

// True when some ancestor (parent first) has one of the kinds.
bool has_ancestor(TSNode node, std::initializer_list<std::string_view> kinds);

std::optional<TSNode> parent_of(TSNode node);

// The first direct child (named or anonymous) of one of the kinds.
std::optional<TSNode> first_child(TSNode node, std::initializer_list<std::string_view> kinds);

// A symbol named `name` whose range is the definition node's; the optional texts are left
// for the language rule to fill.
Symbol make_symbol(std::string name, SymbolKind kind, TSNode definition, const Source& source);

// The common rule: the definition is the parent of the captured name node, and the name is
// the name node's text. None when the name node has no parent.
std::optional<Symbol> symbol_from_name(TSNode name_node, SymbolKind kind, const Source& source);

}  // namespace vantrel::lsp::syntax
