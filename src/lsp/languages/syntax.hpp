#pragma once

// Shared vocabulary of the per-language symbol rules. Internal to the extractor: it exposes
// tree-sitter types, so only the .cpp files of this folder include it.
//
// The extractor walks each syntax tree once, depth first, and shows every node to the
// language's rules together with the path that leads to it. A rule recognises the shape of a
// definition from the node it is looking at and the nodes above it (the kind of each, and the
// field each one fills in its parent), so no ancestor is ever searched for from below.

#include <tree_sitter/api.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "lsp/records/records.hpp"

namespace vantrel::lsp::syntax {

// The file being extracted.
struct Source {
  std::string_view path;
  std::string_view content;
};

// One node of the walk's path: the node, its kind (the grammar's public symbol) and the field
// it fills in its parent (0 when none, and when the language's rules do not read it: see
// LanguageRules::needs).
struct PathNode {
  TSNode node;
  TSSymbol symbol;
  TSFieldId field;
};

// The nodes from the root down to the one being visited, and for each of them the siblings
// that came before it.
class WalkPath {
 public:
  // The node `up` levels above the visited one (0: the visited node itself, 1: its parent);
  // none above the root.
  const PathNode* at(std::size_t up) const { return up < nodes_.size() ? &nodes_[nodes_.size() - 1 - up] : nullptr; }
  const PathNode& current() const { return nodes_.back(); }
  std::size_t size() const { return nodes_.size(); }

  // The earlier siblings of the node `up` levels above the visited one, nearest last; empty
  // above the root.
  std::span<const TSNode> siblings_before(std::size_t up) const {
    if (up >= nodes_.size()) return {};
    return earlier_[nodes_.size() - 1 - up];
  }

  // True when a node `from` or more levels above the visited one (by default its parent or
  // further up) is of one of the kinds.
  bool has_ancestor(std::initializer_list<TSSymbol> kinds, std::size_t from = 1) const;

  // Used by the walk: a new deepest node, the next sibling of the deepest one, one level up.
  // Without `keep_siblings`, siblings_before is empty at every level.
  void clear(bool keep_siblings = true);
  void push(const PathNode& node);
  void advance(const PathNode& sibling);
  void pop();

 private:
  std::vector<PathNode> nodes_;
  // Per level, the siblings before the node of that level. Kept for the levels left, so that
  // their memory serves the next subtree.
  std::vector<std::vector<TSNode>> earlier_;
  bool keep_siblings_ = true;
};

// A set of node kinds of one grammar.
class KindSet {
 public:
  KindSet() = default;
  KindSet(std::initializer_list<TSSymbol> kinds) {
    for (TSSymbol kind : kinds) {
      if (kind >= members_.size()) members_.resize(kind + std::size_t{1});
      members_[kind] = true;
    }
  }
  bool contains(TSSymbol kind) const { return kind < members_.size() && members_[kind]; }

 private:
  std::vector<bool> members_;
};

// What the walk has to find out about the nodes for a language's rules, beyond each node's kind.
// Asking the tree for a node's field, or going through a subtree, costs time on every node of a
// large workspace; the rules say which of it they use.
struct WalkNeeds {
  // The field of a node is read where the node is of a kind in `field_of` or its parent of a
  // kind in `fields_under`; elsewhere it is 0.
  KindSet field_of;
  KindSet fields_under;
  // Kinds under which, by the grammar, no definition the rules recognise can lie: below a node of
  // one of them without a syntax error, the walk goes no further (the node itself is visited).
  KindSet holds_no_definitions;
  // Whether the rules read WalkPath::siblings_before.
  bool siblings = false;
};

// What one language contributes to the extractor: the rules that turn the nodes of its trees
// into symbols, with the grammar's kinds and fields they look at already resolved.
class LanguageRules {
 public:
  virtual ~LanguageRules() = default;
  virtual const WalkNeeds& needs() const = 0;
  // Appends the symbols whose definition is recognised at the visited node, in the order its
  // shapes are listed by the language.
  virtual void visit(const WalkPath& path, const Source& source, std::vector<Symbol>& symbols) const = 0;
};

// Resolves the names of a grammar's node kinds and fields; the first unknown name is kept
// and reported once all are asked for, so that a grammar that does not fit is refused whole.
class GrammarNames {
 public:
  explicit GrammarNames(const TSLanguage* language) : language_(language) {}

  // The named kind `name` (`named` false: the anonymous token, such as a keyword).
  TSSymbol kind(std::string_view name, bool named = true);
  TSFieldId field(std::string_view name);

  // Fails with "Invalid node type {name}" or "Invalid field name {name}" for the first unknown.
  Result<void> check(std::string_view failure_message) const;

 private:
  const TSLanguage* language_;
  std::optional<std::string> unknown_;
};

// The bytes of the node as text; empty when they are not valid UTF-8.
std::string node_text(TSNode node, const Source& source);

// The first direct child (named or anonymous) of one of the kinds.
std::optional<TSNode> first_child(TSNode node, std::initializer_list<TSSymbol> kinds);

// The child filling `field`, when it has the kind; none otherwise.
std::optional<TSNode> field_child(TSNode node, TSFieldId field, TSSymbol kind);

// A symbol named `name` whose range is the definition node's; the optional texts are left
// for the language rule to fill.
Symbol make_symbol(std::string name, SymbolKind kind, TSNode definition, const Source& source);

// The common shape: the visited node is the name, its parent the definition.
Symbol named_symbol(const WalkPath& path, SymbolKind kind, const Source& source);

// A language's rules (`Rules`, made from the grammar's names), or the failure for the first
// name the grammar lacks: `failure_message` with "{}" for it.
template <typename Rules>
Result<std::unique_ptr<LanguageRules>> make_rules(const TSLanguage* language, std::string_view failure_message) {
  GrammarNames grammar(language);
  auto rules = std::make_unique<Rules>(grammar);
  Result<void> checked = grammar.check(failure_message);
  if (!checked) return checked.error();
  return std::unique_ptr<LanguageRules>(std::move(rules));
}

}  // namespace vantrel::lsp::syntax
