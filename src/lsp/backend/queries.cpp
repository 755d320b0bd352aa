// The requests that read the index: definition, document symbols, workspace symbols.

#include <fmt/format.h>
#include <sys/stat.h>

#include "lsp/backend/backend.hpp"
#include "lsp/documents/document_paths.hpp"
#include "lsp/documents/file_uri.hpp"
#include "lsp/protocol/conversions.hpp"
#include "lsp/protocol/word_at_position.hpp"
#include "output/debug_log.hpp"

namespace vantrel::lsp {

namespace fs = std::filesystem;
using json = nlohmann::json;
using runtime::Task;

namespace {

constexpr std::string_view log_component = "LSP_BACKEND";
constexpr std::size_t workspace_symbol_limit = 100;

void log_failure(std::string_view failure, const AppError& error) {
  output::debug_logger::log_error(log_component, fmt::format("{}: {}", failure, error.message()));
}

// The text of a document: the editor's, when it is open, else the file's on disk.
Result<std::string> document_text(const BackendState& state, const std::string& uri) {
  auto path = uri_to_path(state.config.root, uri);
  if (!path) return path.error();
  if (auto open = state.documents.get(path.value())) return std::move(*open);
  std::optional<fs::path> root = file_uri_to_path(state.root_uri);
  struct stat info {};
  if (root && ::stat((*root / path.value()).c_str(), &info) == 0) return read_document(*root / path.value());
  return AppError::other("Document not found: " + uri);
}

// The answer to a definition request. Blocks.
json find_definition(const BackendState& state, const PositionParams& params) {
  auto text = document_text(state, params.uri);
  if (!text) {
    log_failure("failed to get document content", text.error());
    return nullptr;
  }
  std::optional<std::string> word = word_at_position(text.value(), params.line, params.character);
  if (!word) {
    output::debug_log(log_component, "no word at cursor position");
    return nullptr;
  }
  output::debug_log(log_component, "looking up definition for: {}", *word);
  auto found = state.database.find_symbols_by_name(*word);
  if (!found) {
    log_failure("failed to find definitions", found.error());
    return nullptr;
  }
  if (found.value().empty()) {
    output::debug_log(log_component, "no definitions found for: {}", *word);
    return nullptr;
  }
  json locations = json::array();
  for (const SymbolLocation& location : found.value()) {
    if (auto converted = symbol_location_to_lsp(location, state.root_uri)) locations.push_back(std::move(*converted));
  }
  if (locations.empty()) return nullptr;
  output::debug_log(log_component, "found {} definitions for: {}", locations.size(), *word);
  if (locations.size() == 1) return std::move(locations.front());
  return locations;
}

// The answer to a document-symbol request. Blocks.
json list_document_symbols(const BackendState& state, const DocumentParams& params) {
  auto path = uri_to_path(state.config.root, params.uri);
  auto symbols = path ? state.database.file_symbols(path.value()) : Result<std::vector<Symbol>>(path.error());
  if (!symbols) {
    log_failure("failed to get document symbols", symbols.error());
    return nullptr;
  }
  if (symbols.value().empty()) return nullptr;
  json answer = json::array();
  for (const Symbol& symbol : symbols.value()) answer.push_back(symbol_to_document_symbol(symbol));
  return answer;
}

// The answer to a workspace-symbol request. Blocks.
json search_workspace_symbols(const BackendState& state, const std::string& query) {
  auto symbols = state.database.all_symbols(query, workspace_symbol_limit);
  if (!symbols) {
    log_failure("failed to search symbols", symbols.error());
    return nullptr;
  }
  json answer = json::array();
  for (const Symbol& symbol : symbols.value()) {
    if (auto information = symbol_to_information(symbol, state.root_uri)) answer.push_back(std::move(*information));
  }
  return answer;
}

}  // namespace

Task<json> Backend::goto_definition(const PositionParams& params) {
  output::debug_log(log_component, "goto_definition: {} at {}:{}", params.uri, params.line, params.character);
  auto access = co_await state_.read();
  const BackendState* state = access.state();
  if (state == nullptr) co_return nullptr;
  co_return co_await runtime_.run_blocking([&] { return find_definition(*state, params); });
}

Task<json> Backend::document_symbol(const DocumentParams& params) {
  output::debug_log(log_component, "document_symbol: {}", params.uri);
  auto access = co_await state_.read();
  const BackendState* state = access.state();
  if (state == nullptr) co_return nullptr;
  co_return co_await runtime_.run_blocking([&] { return list_document_symbols(*state, params); });
}

Task<json> Backend::workspace_symbol(const WorkspaceSymbolParams& params) {
  output::debug_log(log_component, "workspace_symbol: {}", params.query);
  auto access = co_await state_.read();
  const BackendState* state = access.state();
  // An empty query answers a list even before the index exists.
  if (state == nullptr) co_return params.query.empty() ? json::array() : json(nullptr);
  co_return co_await runtime_.run_blocking([&] { return search_workspace_symbols(*state, params.query); });
}

}  // namespace vantrel::lsp
