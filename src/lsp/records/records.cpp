#include "lsp/records/records.hpp"

namespace vantrel::lsp {

std::string symbol_name_key(std::string_view name, SymbolKind kind) {
  std::string_view kind_name = as_str(kind);
  std::string key;
  key.reserve(name.size() + 1 + kind_name.size());
  key.append(name).append(":").append(kind_name);
  return key;
}

std::string Symbol::name_key() const {
  return symbol_name_key(name, kind);
}

}  // namespace vantrel::lsp
