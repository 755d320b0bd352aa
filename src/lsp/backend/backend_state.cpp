#include "lsp/backend/backend_state.hpp"

namespace vantrel::lsp {

void DocumentStore::set(const std::string& path, std::string text) {
  std::lock_guard lock(mutex_);
  texts_.insert_or_assign(path, std::move(text));
}

std::optional<std::string> DocumentStore::get(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = texts_.find(path);
  if (found == texts_.end()) return std::nullopt;
  return found->second;
}

void DocumentStore::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  texts_.erase(path);
}

}  // namespace vantrel::lsp
