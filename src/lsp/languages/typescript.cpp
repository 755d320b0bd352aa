#include "lsp/languages/typescript.hpp"

#include <algorithm>

namespace vantrel::lsp::typescript {

namespace {

constexpr std::string_view query_text = R"(; Functions
(function_declaration name: (identifier) @fn.name) @fn.def

; Arrow functions assigned to const/let
(lexical_declaration (variable_declarator name: (identifier) @arrow.name value: (arrow_function))) @arrow.def

; Classes
(class_declaration name: (type_identifier) @class.name) @class.def

; Class methods
(class_declaration name: (type_identifier) @class_method.class body: (class_body (method_definition name: (property_identifier) @method.name) @method.def))

; Interfaces
(interface_declaration name: (type_identifier) @interface.name) @interface.def

; Type aliases
(type_alias_declaration name: (type_identifier) @type.name) @type.def

; Enums
(enum_declaration name: (identifier) @enum.name) @enum.def

; Const declarations (top-level)
(lexical_declaration kind: "const" (variable_declarator name: (identifier) @const.name value: (_) @const.value)) @const.def

; Export default function
(export_statement (function_declaration name: (identifier) @export_fn.name)) @export_fn.def

; Export default class
(export_statement (class_declaration name: (type_identifier) @export_class.name)) @export_class.def

; Module/namespace
(module name: (identifier) @module.name) @module.def
)";

enum CaptureCode {
  ArrowName,
  ConstName,
  ClassMethodClass,
  MethodName,
  NamedItem,  // codes from here on index into `named_items`
};

struct NamedItemCapture {
  std::string_view name;
  SymbolKind kind;
};

// Captures that become a plain symbol of one kind by the common rule. For the two export
// patterns the name's parent is the declaration itself, not the export statement.
constexpr NamedItemCapture named_items[] = {
    {"fn.name", SymbolKind::Fn},
    {"export_fn.name", SymbolKind::Fn},
    {"class.name", SymbolKind::Class},
    {"export_class.name", SymbolKind::Class},
    {"interface.name", SymbolKind::Interface},
    {"type.name", SymbolKind::Type},
    {"enum.name", SymbolKind::Enum},
    {"module.name", SymbolKind::Mod},
};

int capture_code(std::string_view name) {
  if (name == "arrow.name") return ArrowName;
  if (name == "const.name") return ConstName;
  if (name == "class_method.class") return ClassMethodClass;
  if (name == "method.name") return MethodName;
  for (std::size_t i = 0; i < std::size(named_items); ++i) {
    if (named_items[i].name == name) return NamedItem + static_cast<int>(i);
  }
  return syntax::ignored_capture;
}

// A symbol whose range is the whole declaration statement ("const f = () => …").
std::optional<Symbol> declaration_symbol(TSNode name_node, SymbolKind kind, const syntax::Source& source) {
  std::optional<TSNode> declaration = syntax::nearest_ancestor(name_node, "lexical_declaration");
  if (!declaration) return std::nullopt;
  return syntax::make_symbol(syntax::node_text(name_node, source), kind, *declaration, source);
}

// Constants local to a function, arrow function or method body are not symbols; those at
// the top level, in plain blocks, module bodies and function expressions are.
bool is_local_to_function(TSNode node) {
  return syntax::has_ancestor(node, {"function_declaration", "arrow_function", "method_definition"});
}

void apply_match(std::span<const syntax::Capture> captures, const syntax::Source& source,
                 std::vector<Symbol>& symbols) {
  std::optional<std::string> class_name;
  for (const syntax::Capture& capture : captures) {
    std::optional<Symbol> symbol;
    if (capture.code == ClassMethodClass) {
      class_name = syntax::node_text(capture.node, source);
    } else if (capture.code == MethodName) {
      symbol = syntax::symbol_from_name(capture.node, SymbolKind::Method, source);
      if (symbol) symbol->container_name = class_name;
    } else if (capture.code == ArrowName) {
      symbol = declaration_symbol(capture.node, SymbolKind::Fn, source);
    } else if (capture.code == ConstName) {
      if (!is_local_to_function(capture.node)) {
        symbol = declaration_symbol(capture.node, SymbolKind::Const, source);
      }
    } else if (capture.code >= NamedItem) {
      const NamedItemCapture& item = named_items[capture.code - NamedItem];
      symbol = syntax::symbol_from_name(capture.node, item.kind, source);
    }
    if (symbol) symbols.push_back(std::move(*symbol));
  }
}

bool same_name_and_start(const Symbol& a, const Symbol& b) {
  return a.name == b.name && a.location.start_line == b.location.start_line &&
         a.location.start_column == b.location.start_column;
}

}  // namespace

const syntax::LanguageRules& rules() {
  static const syntax::LanguageRules typescript_rules{query_text, capture_code, apply_match};
  return typescript_rules;
}

void collapse_adjacent_duplicates(std::vector<Symbol>& symbols) {
  symbols.erase(std::unique(symbols.begin(), symbols.end(), same_name_and_start), symbols.end());
}

}  // namespace vantrel::lsp::typescript
