// Keeping the index in step with the editor: open, change, close and deleted files.

#include <fmt/format.h>
#include <sys/stat.h>

#include "lsp/backend/backend.hpp"
#include "lsp/documents/document_paths.hpp"
#include "lsp/documents/file_uri.hpp"
#include "lsp/index/index_file.hpp"
#include "output/debug_log.hpp"

namespace vantrel::lsp {

namespace fs = std::filesystem;
using runtime::Task;

namespace {

constexpr std::string_view log_component = "LSP_BACKEND";
constexpr std::string_view index_component = "INDEX";

void log_failure(std::string_view failure, const AppError& error) {
  output::debug_logger::log_error(log_component, fmt::format("{}: {}", failure, error.message()));
}

bool file_exists(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0;
}

// The editor's text of a document becomes the document's symbols in the index. Blocks.
Result<void> store_text(BackendState& state, const std::string& uri, std::string text, bool opened) {
  auto path = uri_to_path(state.config.root, uri);
  if (!path) return path.error();
  if (opened) output::debug_log(index_component, "document opened: {}", path.value());
  std::vector<Symbol> symbols = state.extractor.extract_symbols(path.value(), text);
  state.documents.set(path.value(), std::move(text));
  return state.database.store_file_symbols(path.value(), std::nullopt, symbols);
}

// After a close: the file as saved on disk replaces whatever the editor's text left in the
// index, and a file that is gone takes its symbols with it. Blocks.
void reindex_from_disk(BackendState& state, const std::string& path) {
  std::optional<fs::path> root = file_uri_to_path(state.root_uri);
  if (!root) return;
  fs::path file = *root / path;
  Result<void> outcome = Result<void>::success();
  if (file_exists(file)) {
    auto indexed = index_file(state.database, state.extractor, state.config.root, file, IndexMode::Always);
    if (!indexed) outcome = indexed.error();
  } else {
    outcome = state.database.remove_file(path);
  }
  if (!outcome) log_failure("failed to re-index closed document", outcome.error());
}

}  // namespace

Task<void> Backend::store_document(const std::string& uri, std::string text, std::string_view failure, bool opened) {
  auto access = co_await state_.write();
  BackendState* state = access.state();
  if (state == nullptr) co_return;
  auto stored = co_await runtime_.run_blocking([&] { return store_text(*state, uri, std::move(text), opened); });
  if (!stored) log_failure(failure, stored.error());
}

Task<void> Backend::did_open(const DidOpenParams& params) {
  output::debug_log(log_component, "did_open: {}", params.uri);
  co_await store_document(params.uri, params.text, "failed to handle open", true);
}

Task<void> Backend::did_change(const DidChangeParams& params) {
  if (params.texts.empty()) co_return;
  // Changes carry the whole text (the server asks for full synchronisation): the last wins.
  output::debug_log(log_component, "did_change: {}", params.uri);
  co_await store_document(params.uri, params.texts.back(), "failed to handle change", false);
}

Task<void> Backend::did_close(const DocumentParams& params) {
  output::debug_log(log_component, "did_close: {}", params.uri);
  auto access = co_await state_.write();
  BackendState* state = access.state();
  if (state == nullptr) co_return;
  auto path = uri_to_path(state->config.root, params.uri);
  if (!path) {
    log_failure("failed to handle close", path.error());
    co_return;
  }
  output::debug_log(index_component, "document closed: {}", path.value());
  state->documents.remove(path.value());
  co_await runtime_.run_blocking([&] { reindex_from_disk(*state, path.value()); });
}

Task<void> Backend::did_change_watched_files(const DidChangeWatchedFilesParams& params) {
  constexpr int deleted = 3;
  auto access = co_await state_.read();
  const BackendState* state = access.state();
  if (state == nullptr) co_return;
  co_await runtime_.run_blocking([&] {
    for (const FileEvent& event : params.changes) {
      if (event.type != deleted) continue;
      output::debug_log(log_component, "watched file deleted: {}", event.uri);
      auto path = uri_to_path(state->config.root, event.uri);
      Result<void> removed = path ? Result<void>::success() : Result<void>(path.error());
      if (path) {
        output::debug_log(index_component, "file deleted: {}", path.value());
        Database database = state->database;
        removed = database.remove_file(path.value());
      }
      if (!removed) log_failure("failed to handle deletion", removed.error());
    }
  });
}

}  // namespace vantrel::lsp
