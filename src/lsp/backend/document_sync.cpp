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

constexpr std::string_view document_sync_log = "LSP_BACKEND";
constexpr std::string_view document_sync_index_log = "INDEX";

void log_sync_failure(std::string_view failure, const AppError& error) {
  output::debug_logger::log_error(document_sync_log, fmt::format("{}: {}", failure, error.message()));
}

// The records to store for a closed document: the file as saved on disk, or nothing when
// the file is gone or is anything the scan would not index either (a symbolic link, a FIFO).
// Blocks.
Result<std::optional<FileSymbols>> read_closed_document(BackendState& state, const std::string& path) {
  std::optional<fs::path> root = file_uri_to_path(state.root_uri);
  if (!root) return std::optional<FileSymbols>();
  fs::path file = *root / path;
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::optional<FileSymbols>();
  auto content = read_changed_file(state.database, state.config.root, file, IndexMode::Always);
  if (!content) return content.error();
  std::optional<FileSymbols> records;
  auto lent = state.extractors.lend(
      [&](SymbolExtractor& extractor) { records = extract_file(extractor, file, std::move(*content.value())); });
  if (!lent) return lent.error();
  return records;
}

// The state once the slot holds one; null while it is empty. The pointer stays good: a state
// once created is never replaced.
Task<BackendState*> created_state(const BackendStateSlot& slot) {
  auto access = co_await slot.read();
  co_return const_cast<BackendState*>(access.state());
}

}  // namespace

// Only the swap of the result into the index holds the write lock: parsing a large text must
// not hold up the queries and updates of every other connection.
Task<void> Backend::store_document(const std::string& uri, std::string text, std::string_view failure, bool opened) {
  BackendState* shared = co_await created_state(state_);
  if (shared == nullptr) co_return;
  auto path = uri_to_path(shared->config.root, uri);
  if (!path) {
    log_sync_failure(failure, path.error());
    co_return;
  }
  if (opened) output::debug_log(document_sync_index_log, "document opened: {}", path.value());
  auto symbols = co_await runtime_.run_blocking([&] {
    state_.before_editor_extraction(path.value());
    return shared->extractors.extract_symbols(path.value(), text);
  });
  if (!symbols) {
    log_sync_failure(failure, symbols.error());
    co_return;
  }
  auto access = co_await state_.write();
  auto stored = co_await runtime_.run_blocking([&] {
    shared->documents.set(path.value(), std::move(text));
    return shared->database.store_editor_symbols(path.value(), symbols.value());
  });
  if (!stored) log_sync_failure(failure, stored.error());
}

Task<void> Backend::did_open(const DidOpenParams& params) {
  output::debug_log(document_sync_log, "did_open: {}", params.uri);
  co_await store_document(params.uri, params.text, "failed to handle open", true);
}

Task<void> Backend::did_change(const DidChangeParams& params) {
  if (params.texts.empty()) co_return;
  // Changes carry the whole text (the server asks for full synchronisation): the last wins.
  output::debug_log(document_sync_log, "did_change: {}", params.uri);
  co_await store_document(params.uri, params.texts.back(), "failed to handle change", false);
}

// The file as saved on disk replaces whatever the editor's text left in the index, and a file
// that is gone takes its symbols with it: the index never keeps symbols of text the editor
// did not save. As for an open, the file is parsed before the write lock is taken.
Task<void> Backend::did_close(const DocumentParams& params) {
  output::debug_log(document_sync_log, "did_close: {}", params.uri);
  BackendState* shared = co_await created_state(state_);
  if (shared == nullptr) co_return;
  auto path = uri_to_path(shared->config.root, params.uri);
  if (!path) {
    log_sync_failure("failed to handle close", path.error());
    co_return;
  }
  auto records = co_await runtime_.run_blocking([&] { return read_closed_document(*shared, path.value()); });
  auto access = co_await state_.write();
  output::debug_log(document_sync_index_log, "document closed: {}", path.value());
  shared->documents.remove(path.value());
  Result<void> outcome = co_await runtime_.run_blocking([&]() -> Result<void> {
    if (!records) return records.error();
    if (!records.value()) return shared->database.remove_file(path.value());
    const FileSymbols& file = *records.value();
    return shared->database.store_file_symbols(file.path, file.metadata, file.symbols);
  });
  if (!outcome) log_sync_failure("failed to re-index closed document", outcome.error());
}

Task<void> Backend::did_change_watched_files(const DidChangeWatchedFilesParams& params) {
  constexpr int deleted = 3;
  auto access = co_await state_.read();
  const BackendState* state = access.state();
  if (state == nullptr) co_return;
  co_await runtime_.run_blocking([&] {
    for (const FileEvent& event : params.changes) {
      if (event.type != deleted) continue;
      output::debug_log(document_sync_log, "watched file deleted: {}", event.uri);
      auto path = uri_to_path(state->config.root, event.uri);
      Result<void> removed = path ? Result<void>::success() : Result<void>(path.error());
      if (path) {
        output::debug_log(document_sync_index_log, "file deleted: {}", path.value());
        Database database = state->database;
        removed = database.remove_file(path.value());
      }
      if (!removed) log_sync_failure("failed to handle deletion", removed.error());
    }
  });
}

}  // namespace vantrel::lsp
