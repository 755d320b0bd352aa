#include "lsp/languages/ruby.hpp"

namespace vantrel::lsp::ruby {

namespace {

// The kinds and fields the rules look at, resolved for the grammar.
struct Names {
  TSSymbol class_, module, constant, scope_resolution, method, singleton_method, identifier, assignment, call,
      argument_list, simple_symbol;
  TSFieldId name, left, right, method_field, arguments;

  explicit Names(syntax::GrammarNames& g)
      : class_(g.kind("class")),
        module(g.kind("module")),
        constant(g.kind("constant")),
        scope_resolution(g.kind("scope_resolution")),
        method(g.kind("method")),
        singleton_method(g.kind("singleton_method")),
        identifier(g.kind("identifier")),
        assignment(g.kind("assignment")),
        call(g.kind("call")),
        argument_list(g.kind("argument_list")),
        simple_symbol(g.kind("simple_symbol")),
        name(g.field("name")),
        left(g.field("left")),
        right(g.field("right")),
        method_field(g.field("method")),
        arguments(g.field("arguments")) {}
};

bool is_attribute_method(std::string_view method) {
  return method == "attr_reader" || method == "attr_writer" || method == "attr_accessor";
}

std::string_view without_leading_colons(std::string_view text) {
  while (text.starts_with(':')) text.remove_prefix(1);
  return text;
}

// The shapes, each recognised at the node named:
//   a class or module: (class name: (constant)), (module name: (constant)), at the name;
//   an instance method: (method name: (identifier)), at the name; a class method likewise with
//     singleton_method, named "self.{name}" whatever its receiver;
//   a constant: (assignment left: (constant) right: (_)), at the right-hand side, with the
//     range of the whole assignment;
//   an attribute: (call method: (identifier) arguments: (argument_list (simple_symbol))) of
//     attr_reader, attr_writer or attr_accessor, at each symbol argument, with the range of
//     the whole call.
class Rules final : public syntax::LanguageRules {
 public:
  explicit Rules(syntax::GrammarNames& grammar) : names_(grammar) {
    // The fields read below: a name's (a symbol's too, which decides the branch taken), an
    // assignment's children's, and the attribute call's arguments'.
    needs_.field_of = {names_.constant, names_.identifier, names_.simple_symbol, names_.argument_list};
    needs_.fields_under = {names_.assignment};
  }

  const syntax::WalkNeeds& needs() const override { return needs_; }

  void visit(const syntax::WalkPath& path, const syntax::Source& source, std::vector<Symbol>& symbols) const override {
    const syntax::PathNode& node = path.current();
    const syntax::PathNode* parent = path.at(1);
    if (parent == nullptr) return;
    if (node.field == names_.name) {
      if (node.symbol == names_.constant) {
        if (parent->symbol == names_.class_) {
          symbols.push_back(syntax::named_symbol(path, SymbolKind::Class, source));
        } else if (parent->symbol == names_.module) {
          symbols.push_back(syntax::named_symbol(path, SymbolKind::Mod, source));
        }
      } else if (node.symbol == names_.identifier) {
        if (parent->symbol == names_.method || parent->symbol == names_.singleton_method) {
          Symbol method = syntax::named_symbol(path, SymbolKind::Method, source);
          if (parent->symbol == names_.singleton_method) method.name.insert(0, "self.");
          method.container_name = enclosing_name(path, source);
          symbols.push_back(std::move(method));
        }
      }
    } else if (node.field == names_.right) {
      if (parent->symbol != names_.assignment || !ts_node_is_named(node.node)) return;
      std::optional<TSNode> left = syntax::field_child(parent->node, names_.left, names_.constant);
      if (left)
        symbols.push_back(
            syntax::make_symbol(syntax::node_text(*left, source), SymbolKind::Const, parent->node, source));
    } else if (node.symbol == names_.simple_symbol) {
      if (auto property = attribute(path, source)) symbols.push_back(std::move(*property));
    }
  }

 private:
  // One property per symbol argument of an attribute call, with the range of the whole call.
  std::optional<Symbol> attribute(const syntax::WalkPath& path, const syntax::Source& source) const {
    const syntax::PathNode* list = path.at(1);
    const syntax::PathNode* call = path.at(2);
    if (list->symbol != names_.argument_list || list->field != names_.arguments || call == nullptr ||
        call->symbol != names_.call) {
      return std::nullopt;
    }
    std::optional<TSNode> method = syntax::field_child(call->node, names_.method_field, names_.identifier);
    if (!method || !is_attribute_method(syntax::node_text(*method, source))) return std::nullopt;
    std::string name(without_leading_colons(syntax::node_text(path.current().node, source)));
    Symbol symbol = syntax::make_symbol(std::move(name), SymbolKind::Property, call->node, source);
    symbol.container_name = enclosing_name(path, source);
    return symbol;
  }

  // The name of the nearest class or module above the visited node, as written; none at the
  // top level.
  std::optional<std::string> enclosing_name(const syntax::WalkPath& path, const syntax::Source& source) const {
    for (std::size_t up = 1; const syntax::PathNode* ancestor = path.at(up); ++up) {
      if (ancestor->symbol != names_.class_ && ancestor->symbol != names_.module) continue;
      std::optional<TSNode> name = syntax::first_child(ancestor->node, {names_.constant, names_.scope_resolution});
      if (name) return syntax::node_text(*name, source);
    }
    return std::nullopt;
  }

  Names names_;
  syntax::WalkNeeds needs_;
};

}  // namespace

Result<std::unique_ptr<syntax::LanguageRules>> make_rules(const TSLanguage* language) {
  return syntax::make_rules<Rules>(language, "Failed to prepare Ruby symbol rules: {}");
}

}  // namespace vantrel::lsp::ruby
