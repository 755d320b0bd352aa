/*
 * Guards the open documents' texts with one mutex and, for a path the editor does not have open,
 * falls back to the file on disk.
 */
#include "lsp/backend/backend_state.hpp"

#include <sys/stat.h>

#include "lsp/documents/document_paths.hpp"
#include "lsp/documents/file_uri.hpp"

namespace vantrel::lsp {

void DocumentStore::set(const std::string& path, std::string text) {
  std::lock_guard lock(mutex_);
  texts_.insert_or_assign(path, std::move(text));
}

std::optional<std::string> DocumentStore::get(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = texts_.find(path);
  if (found == texts_.end()) return std::nullopt;
  // Returns a copy made under the mutex, so a later set or remove cannot pull the text away from
  // the caller.
  return found->second;
}

void DocumentStore::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  texts_.erase(path);
}

bool DocumentStore::contains(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return texts_.contains(path);
}

Result<std::optional<std::string>> BackendState::document_text(const std::string& path) const {
  if (auto open = documents.get(path)) return open;
  std::optional<std::filesystem::path> root = file_uri_to_path(root_uri);
  if (!root) return std::optional<std::string>();
  std::filesystem::path file = *root / path;
  struct stat info {};
  // Whatever makes stat fail counts as "no document"; only a file that stat finds but that cannot
  // be read becomes an error.
  if (::stat(file.c_str(), &info) != 0) return std::optional<std::string>();
  auto bytes = read_file_bytes(file);
  if (!bytes) return bytes.error();
  return std::optional<std::string>(std::move(bytes.value()));
}

}  // namespace vantrel::lsp
