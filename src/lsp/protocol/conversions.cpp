/*
 * Turns stored symbols and their locations into the JSON shapes of the language server protocol.
 * Both symbol converters share the kind table and the range builder. The one that needs a URI goes
 * through symbol_location_to_lsp, so a failed URI conversion there leaves it with no result, while
 * the other uses the range alone.
 */
#include "lsp/protocol/conversions.hpp"

#include "lsp/documents/file_uri.hpp"

namespace vantrel::lsp {

int protocol_symbol_kind(SymbolKind kind) {
  switch (kind) {
    case SymbolKind::Fn:
      return 12;  // Function
    case SymbolKind::Method:
      return 6;  // Method
    case SymbolKind::Struct:
      return 23;  // Struct
    case SymbolKind::Enum:
      return 10;  // Enum
    case SymbolKind::Trait:
      return 11;  // Interface
    case SymbolKind::Impl:
      return 5;  // Class
    case SymbolKind::Mod:
      return 2;  // Module
    case SymbolKind::Const:
      return 14;  // Constant
    case SymbolKind::Var:
      return 13;  // Variable
    case SymbolKind::Field:
      return 8;  // Field
    case SymbolKind::Type:
      // The protocol has no kind for type aliases, so they borrow this one.
      return 26;  // TypeParameter
    case SymbolKind::Interface:
      return 11;  // Interface
    case SymbolKind::Class:
      return 5;  // Class
    case SymbolKind::Property:
      return 7;  // Property
    case SymbolKind::EnumMember:
      return 22;  // EnumMember
    case SymbolKind::Macro:
      return 12;  // Function
    case SymbolKind::Namespace:
      return 3;  // Namespace
    case SymbolKind::Unknown:
      return 21;  // Null
  }
  // Reached only by a value that matches no enumerator; with no default above, compilers can warn
  // when a new kind is left out.
  return 21;
}

nlohmann::json location_range(const SymbolLocation& location) {
  // nlohmann::json makes an object of a brace list whose elements are all pairs starting with a
  // string, so line and character become keys.
  return {{"start", {{"line", location.start_line}, {"character", location.start_column}}},
          {"end", {{"line", location.end_line}, {"character", location.end_column}}}};
}

std::optional<nlohmann::json> symbol_location_to_lsp(const SymbolLocation& location, std::string_view base_uri) {
  std::optional<std::filesystem::path> base = file_uri_to_path(base_uri);
  if (!base) return std::nullopt;
  // With base /w, a stored src/a.ts becomes /w/src/a.ts before it turns into a URI.
  std::optional<std::string> uri = path_to_file_uri(*base / location.path);
  if (!uri) return std::nullopt;
  return nlohmann::json{{"uri", *uri}, {"range", location_range(location)}};
}

nlohmann::json symbol_to_document_symbol(const Symbol& symbol) {
  nlohmann::json range = location_range(symbol.location);
  nlohmann::json document_symbol = {
      {"name", symbol.name}, {"kind", protocol_symbol_kind(symbol.kind)}, {"range", range}, {"selectionRange", range}};
  // Without a container the key is left out rather than sent as null.
  if (symbol.container_name) document_symbol["detail"] = *symbol.container_name;
  return document_symbol;
}

std::optional<nlohmann::json> symbol_to_information(const Symbol& symbol, std::string_view base_uri) {
  std::optional<nlohmann::json> location = symbol_location_to_lsp(symbol.location, base_uri);
  if (!location) return std::nullopt;
  nlohmann::json information = {
      {"name", symbol.name}, {"kind", protocol_symbol_kind(symbol.kind)}, {"location", std::move(*location)}};
  if (symbol.container_name) information["containerName"] = *symbol.container_name;
  return information;
}

}  // namespace vantrel::lsp
