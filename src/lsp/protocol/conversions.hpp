#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "lsp/records/records.hpp"

namespace vantrel::lsp {

// The protocol's symbol kind number of an index kind ("fn" → 12 Function, "trait" → 11
// Interface, "impl" → 5 Class, "unknown" → 21 Null, …).
int protocol_symbol_kind(SymbolKind kind);

// The protocol Range of a stored location, copied unchanged: rows and byte columns.
nlohmann::json location_range(const SymbolLocation& location);

// The Location of a stored location: its path joined to the local path of `base_uri` (an
// absolute stored path stands for itself). None when the base URI has no local path or the
// joined path has no file URI.
std::optional<nlohmann::json> symbol_location_to_lsp(const SymbolLocation& location, std::string_view base_uri);

// A DocumentSymbol: name, detail (the container, when there is one), kind, range and an
// identical selectionRange.
nlohmann::json symbol_to_document_symbol(const Symbol& symbol);

// A SymbolInformation: name, kind, location and containerName (when there is one); none when
// the location cannot be converted.
std::optional<nlohmann::json> symbol_to_information(const Symbol& symbol, std::string_view base_uri);

}  // namespace vantrel::lsp
