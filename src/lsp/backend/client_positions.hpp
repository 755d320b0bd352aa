#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "lsp/backend/backend_state.hpp"
#include "lsp/protocol/position_encoding.hpp"
#include "lsp/records/records.hpp"

namespace vantrel::lsp {

// Stored locations in the client's units, for the answers of one request. The index keeps
// byte columns; under UTF-16 each column is converted with the text of its line, read once
// per document and request (the editor's text when the document is open, else the file). A
// location whose document cannot be read keeps its byte columns. Blocks; not thread-safe.
class ClientPositions {
 public:
  ClientPositions(const BackendState& state, PositionEncoding encoding) : state_(state), encoding_(encoding) {}

  SymbolLocation convert(SymbolLocation location);

 private:
  struct Document {
    explicit Document(std::string content) : text(std::move(content)), lines(text) {}
    std::string text;
    TextLines lines;  // views into `text`
  };
  // Null when the document cannot be read.
  const Document* document(const std::string& path);

  const BackendState& state_;
  PositionEncoding encoding_;
  std::unordered_map<std::string, std::unique_ptr<Document>> documents_;
};

}  // namespace vantrel::lsp
