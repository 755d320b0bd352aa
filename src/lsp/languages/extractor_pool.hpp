#pragma once

#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "lsp/languages/symbol_extractor.hpp"

namespace vantrel::lsp {

// Extractors for callers that extract at the same time: each call borrows one to itself (a
// new one when all are in use) and gives it back afterwards, so no call waits for another's
// parse. Thread-safe.
class ExtractorPool {
 public:
  explicit ExtractorPool(SymbolExtractor first);

  // Runs `use` with an extractor of its own. Fails only when a new extractor is needed and
  // cannot be made.
  Result<void> lend(const std::function<void(SymbolExtractor&)>& use);

  // The symbols of the content, as SymbolExtractor::extract_symbols gives them.
  Result<std::vector<Symbol>> extract_symbols(std::string_view path, std::string_view content);

 private:
  std::mutex mutex_;
  std::vector<SymbolExtractor> idle_;
};

}  // namespace vantrel::lsp
