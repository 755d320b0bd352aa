/*
 * Keeps idle extractors on a mutex-guarded stack: a call pops one or creates one, works with it
 * and pushes it back, so the stack grows only when calls overlap.
 */
#include "lsp/languages/extractor_pool.hpp"

#include <optional>

namespace vantrel::lsp {

ExtractorPool::ExtractorPool(SymbolExtractor first) {
  idle_.push_back(std::move(first));
}

Result<void> ExtractorPool::lend(const std::function<void(SymbolExtractor&)>& use) {
  std::optional<SymbolExtractor> extractor;
  {
    // Held for the pop alone, so that creating an extractor and running `use` don't block other
    // callers.
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      extractor.emplace(std::move(idle_.back()));
      idle_.pop_back();
    }
  }
  if (!extractor) {
    auto created = SymbolExtractor::create();
    if (!created) return created.error();
    extractor.emplace(std::move(created.value()));
  }
  use(*extractor);
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(*extractor));
  return Result<void>::success();
}

Result<std::vector<Symbol>> ExtractorPool::extract_symbols(std::string_view path, std::string_view content) {
  std::vector<Symbol> symbols;
  // The lambda runs before lend returns, so its references to these locals stay valid.
  Result<void> lent = lend([&](SymbolExtractor& extractor) { symbols = extractor.extract_symbols(path, content); });
  if (!lent) return lent.error();
  return symbols;
}

}  // namespace vantrel::lsp
