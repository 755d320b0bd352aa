#include "lsp/records/symbol_kind.hpp"

namespace vantrel::lsp {

namespace {

constexpr std::array<std::string_view, symbol_kind_count> kind_names = {
    "fn",    "method", "struct",    "enum",  "trait",    "impl",        "mod",   "const",     "var",
    "field", "type",   "interface", "class", "property", "enum_member", "macro", "namespace", "unknown",
};

}  // namespace

std::string_view as_str(SymbolKind kind) {
  return kind_names.at(static_cast<std::uint32_t>(kind));
}

std::optional<SymbolKind> symbol_kind_from_value(std::uint32_t value) {
  if (value >= symbol_kind_count) {
    return std::nullopt;
  }
  return static_cast<SymbolKind>(value);
}

}  // namespace vantrel::lsp
