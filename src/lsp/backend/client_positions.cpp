/*
 * Turns byte columns into the client's columns, loading a document's text at its first location
 * and reusing it for later ones.
 */
#include "lsp/backend/client_positions.hpp"

namespace vantrel::lsp {

const ClientPositions::Document* ClientPositions::document(const std::string& path) {
  auto [found, inserted] = documents_.try_emplace(path);
  // A failed read leaves a null entry behind, so the same document is not tried again.
  if (inserted) {
    auto text = state_.document_text(path);
    if (text && text.value()) found->second = std::make_unique<Document>(std::move(*text.value()));
  }
  return found->second.get();
}

SymbolLocation ClientPositions::convert(SymbolLocation location) {
  // Byte columns are already UTF-8 columns, so no text is read.
  if (encoding_ == PositionEncoding::Utf8) return location;
  const Document* text = document(location.path);
  if (text == nullptr) return location;
  auto column = [&](std::uint32_t line, std::uint32_t byte_column) {
    std::optional<std::string_view> found = text->lines.line(line);
    // A line the text does not have keeps its byte column.
    return found ? client_column(*found, byte_column, encoding_) : byte_column;
  };
  location.start_column = column(location.start_line, location.start_column);
  location.end_column = column(location.end_line, location.end_column);
  return location;
}

}  // namespace vantrel::lsp
