#include "lsp/languages/ruby.hpp"

namespace vantrel::lsp::ruby {

namespace {

constexpr std::string_view query_text = R"(; Classes
(class name: (constant) @class.name) @class.def

; Modules
(module name: (constant) @module.name) @module.def

; Instance methods
(method name: (identifier) @method.name) @method.def

; Singleton (class) methods
(singleton_method name: (identifier) @singleton.name) @singleton.def

; Constants
(assignment left: (constant) @const.name right: (_) @const.value) @const.def

; Attribute accessors - captured as method calls
(call method: (identifier) @attr_call arguments: (argument_list (simple_symbol) @attr.name))
)";

enum CaptureCode { ClassName, ModuleName, MethodName, SingletonName, ConstName, AttrCall, AttrName };

int capture_code(std::string_view name) {
  if (name == "class.name") return ClassName;
  if (name == "module.name") return ModuleName;
  if (name == "method.name") return MethodName;
  if (name == "singleton.name") return SingletonName;
  if (name == "const.name") return ConstName;
  if (name == "attr_call") return AttrCall;
  if (name == "attr.name") return AttrName;
  return syntax::ignored_capture;
}

bool is_attribute_method(std::string_view method) {
  return method == "attr_reader" || method == "attr_writer" || method == "attr_accessor";
}

std::string_view without_leading_colons(std::string_view text) {
  while (text.starts_with(':')) text.remove_prefix(1);
  return text;
}

// One property per symbol argument of an attribute call, with the range of the whole call.
std::optional<Symbol> property_symbol(TSNode symbol_node, const syntax::Source& source) {
  std::optional<TSNode> call = syntax::nearest_ancestor(symbol_node, "call");
  if (!call) return std::nullopt;
  std::string name(without_leading_colons(syntax::node_text(symbol_node, source)));
  Symbol symbol = syntax::make_symbol(std::move(name), SymbolKind::Property, *call, source);
  symbol.container_name = enclosing_name(symbol_node, source);
  return symbol;
}

std::optional<Symbol> method_symbol(TSNode name_node, bool singleton, const syntax::Source& source) {
  std::optional<Symbol> symbol = syntax::symbol_from_name(name_node, SymbolKind::Method, source);
  if (!symbol) return std::nullopt;
  // Class methods are named "self.{}" whatever their receiver.
  if (singleton) symbol->name.insert(0, "self.");
  symbol->container_name = enclosing_name(name_node, source);
  return symbol;
}

void apply_match(std::span<const syntax::Capture> captures, const syntax::Source& source,
                 std::vector<Symbol>& symbols) {
  std::optional<std::string> attribute_method;
  for (const syntax::Capture& capture : captures) {
    std::optional<Symbol> symbol;
    switch (capture.code) {
      case ClassName:
        symbol = syntax::symbol_from_name(capture.node, SymbolKind::Class, source);
        break;
      case ModuleName:
        symbol = syntax::symbol_from_name(capture.node, SymbolKind::Mod, source);
        break;
      case MethodName:
      case SingletonName:
        symbol = method_symbol(capture.node, capture.code == SingletonName, source);
        break;
      case ConstName: {
        std::optional<TSNode> parent = syntax::parent_of(capture.node);
        if (parent && syntax::is_kind(*parent, "assignment")) {
          symbol = syntax::symbol_from_name(capture.node, SymbolKind::Const, source);
        }
        break;
      }
      case AttrCall: {
        std::string method = syntax::node_text(capture.node, source);
        attribute_method.reset();
        if (is_attribute_method(method)) attribute_method = std::move(method);
        break;
      }
      case AttrName:
        if (attribute_method) symbol = property_symbol(capture.node, source);
        break;
      default:
        break;
    }
    if (symbol) symbols.push_back(std::move(*symbol));
  }
}

}  // namespace

const syntax::LanguageRules& rules() {
  static const syntax::LanguageRules ruby_rules{query_text, capture_code, apply_match};
  return ruby_rules;
}

std::optional<std::string> enclosing_name(TSNode node, const syntax::Source& source) {
  for (std::optional<TSNode> ancestor = syntax::parent_of(node); ancestor; ancestor = syntax::parent_of(*ancestor)) {
    if (!syntax::is_kind(*ancestor, "class") && !syntax::is_kind(*ancestor, "module")) continue;
    std::optional<TSNode> name = syntax::first_child(*ancestor, {"constant", "scope_resolution"});
    if (name) return syntax::node_text(*name, source);
  }
  return std::nullopt;
}

}  // namespace vantrel::lsp::ruby
