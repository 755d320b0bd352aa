#include "lsp/languages/typescript.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantrel::lsp::typescript {

namespace {

// The kinds and fields the rules look at, resolved for the grammar.
struct Names {
  TSSymbol identifier, type_identifier, property_identifier, function_declaration, arrow_function, class_declaration,
      class_body, method_definition, interface_declaration, type_alias_declaration, enum_declaration,
      lexical_declaration, variable_declarator, export_statement, module, const_keyword, string, regex, import_clause,
      export_clause;
  TSFieldId name, body, value, kind;

  explicit Names(syntax::GrammarNames& g)
      : identifier(g.kind("identifier")),
        type_identifier(g.kind("type_identifier")),
        property_identifier(g.kind("property_identifier")),
        function_declaration(g.kind("function_declaration")),
        arrow_function(g.kind("arrow_function")),
        class_declaration(g.kind("class_declaration")),
        class_body(g.kind("class_body")),
        method_definition(g.kind("method_definition")),
        interface_declaration(g.kind("interface_declaration")),
        type_alias_declaration(g.kind("type_alias_declaration")),
        enum_declaration(g.kind("enum_declaration")),
        lexical_declaration(g.kind("lexical_declaration")),
        variable_declarator(g.kind("variable_declarator")),
        export_statement(g.kind("export_statement")),
        module(g.kind("module")),
        const_keyword(g.kind("const", false)),
        string(g.kind("string")),
        regex(g.kind("regex")),
        import_clause(g.kind("import_clause")),
        export_clause(g.kind("export_clause")),
        name(g.field("name")),
        body(g.field("body")),
        value(g.field("value")),
        kind(g.field("kind")) {}
};

// The shapes, each recognised at one node; where several meet at one node, the one that
// starts higher up comes first, then the order of this list:
//   a function: (function_declaration name: (identifier)), at the name; also found as
//     (export_statement (function_declaration …)), which comes first;
//   a function held by a constant or variable:
//     (lexical_declaration (variable_declarator name: (identifier) value: (arrow_function))),
//     at the value, with the range of the whole declaration;
//   a class: (class_declaration name: (type_identifier)), at the name; also found under an
//     export statement, which comes first;
//   a method: (class_declaration name: (type_identifier) body: (class_body (method_definition
//     name: (property_identifier)))), at the method's name, with the class as container;
//   interfaces, type aliases, enums and modules: their declaration's `name:`, at the name;
//   a constant: (lexical_declaration kind: "const" (variable_declarator name: (identifier)
//     value: (_))), at the value, with the range of the whole declaration, unless it lies in
//     a function, an arrow function or a method.
class Rules final : public syntax::LanguageRules {
 public:
  explicit Rules(syntax::GrammarNames& grammar) : names_(grammar) {
    // The fields read below: a name's, a declarator's children's, and the class body's.
    needs_.field_of = {names_.identifier, names_.type_identifier, names_.property_identifier, names_.class_body};
    needs_.fields_under = {names_.variable_declarator};
    // Strings and regular expressions hold their text's pieces; the lists of an import or export
    // hold names and strings. No declaration lies inside any of them.
    needs_.holds_no_definitions = {names_.string, names_.regex, names_.import_clause, names_.export_clause};
  }

  const syntax::WalkNeeds& needs() const override { return needs_; }

  void visit(const syntax::WalkPath& path, const syntax::Source& source, std::vector<Symbol>& symbols) const override {
    const syntax::PathNode& node = path.current();
    const syntax::PathNode* parent = path.at(1);
    if (parent == nullptr) return;
    if (node.field == names_.name) {
      visit_name(path, *parent, source, symbols);
    } else if (node.field == names_.value && parent->symbol == names_.variable_declarator) {
      visit_value(path, source, symbols);
    }
  }

 private:
  void visit_name(const syntax::WalkPath& path, const syntax::PathNode& parent, const syntax::Source& source,
                  std::vector<Symbol>& symbols) const {
    TSSymbol kind = path.current().symbol;
    if (kind == names_.identifier) {
      if (parent.symbol == names_.function_declaration) {
        if (under_export(path)) symbols.push_back(syntax::named_symbol(path, SymbolKind::Fn, source));
        symbols.push_back(syntax::named_symbol(path, SymbolKind::Fn, source));
      } else if (parent.symbol == names_.enum_declaration) {
        symbols.push_back(syntax::named_symbol(path, SymbolKind::Enum, source));
      } else if (parent.symbol == names_.module) {
        symbols.push_back(syntax::named_symbol(path, SymbolKind::Mod, source));
      }
    } else if (kind == names_.type_identifier) {
      if (parent.symbol == names_.class_declaration) {
        if (under_export(path)) symbols.push_back(syntax::named_symbol(path, SymbolKind::Class, source));
        symbols.push_back(syntax::named_symbol(path, SymbolKind::Class, source));
      } else if (parent.symbol == names_.interface_declaration) {
        symbols.push_back(syntax::named_symbol(path, SymbolKind::Interface, source));
      } else if (parent.symbol == names_.type_alias_declaration) {
        symbols.push_back(syntax::named_symbol(path, SymbolKind::Type, source));
      }
    } else if (kind == names_.property_identifier && parent.symbol == names_.method_definition) {
      const syntax::PathNode* body = path.at(2);
      const syntax::PathNode* declaration = path.at(3);
      if (body == nullptr || declaration == nullptr || body->symbol != names_.class_body ||
          body->field != names_.body || declaration->symbol != names_.class_declaration) {
        return;
      }
      std::optional<TSNode> class_name = syntax::field_child(declaration->node, names_.name, names_.type_identifier);
      if (!class_name) return;
      Symbol method = syntax::named_symbol(path, SymbolKind::Method, source);
      method.container_name = syntax::node_text(*class_name, source);
      symbols.push_back(std::move(method));
    }
  }

  // The visited node is the value of a variable declarator.
  void visit_value(const syntax::WalkPath& path, const syntax::Source& source, std::vector<Symbol>& symbols) const {
    const syntax::PathNode& value = path.current();
    const syntax::PathNode* declarator = path.at(1);
    const syntax::PathNode* declaration = path.at(2);
    if (declaration == nullptr || declaration->symbol != names_.lexical_declaration) return;
    std::optional<TSNode> name = syntax::field_child(declarator->node, names_.name, names_.identifier);
    if (!name) return;
    if (value.symbol == names_.arrow_function) {
      symbols.push_back(
          syntax::make_symbol(syntax::node_text(*name, source), SymbolKind::Fn, declaration->node, source));
    }
    if (!ts_node_is_named(value.node)) return;
    TSNode keyword = ts_node_child_by_field_id(declaration->node, names_.kind);
    if (ts_node_is_null(keyword) || ts_node_symbol(keyword) != names_.const_keyword) return;
    // Constants local to a function, arrow function or method body are not symbols; those at
    // the top level, in plain blocks, module bodies and function expressions are. The value
    // itself is no place the constant lies in.
    if (path.has_ancestor({names_.function_declaration, names_.arrow_function, names_.method_definition})) {
      return;
    }
    symbols.push_back(
        syntax::make_symbol(syntax::node_text(*name, source), SymbolKind::Const, declaration->node, source));
  }

  // The declaration whose name is visited is a direct child of an export statement.
  bool under_export(const syntax::WalkPath& path) const {
    const syntax::PathNode* above = path.at(2);
    return above != nullptr && above->symbol == names_.export_statement;
  }

  Names names_;
  syntax::WalkNeeds needs_;
};

bool same_name_and_start(const Symbol& a, const Symbol& b) {
  return a.name == b.name && a.location.start_line == b.location.start_line &&
         a.location.start_column == b.location.start_column;
}

}  // namespace

Result<std::unique_ptr<syntax::LanguageRules>> make_rules(const TSLanguage* language, std::string_view grammar_name) {
  return syntax::make_rules<Rules>(language, fmt::format("Failed to prepare {} symbol rules: {{}}", grammar_name));
}

void collapse_adjacent_duplicates(std::vector<Symbol>& symbols) {
  symbols.erase(std::unique(symbols.begin(), symbols.end(), same_name_and_start), symbols.end());
}

}  // namespace vantrel::lsp::typescript
