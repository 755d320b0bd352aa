#pragma once

#include <nlohmann/json.hpp>

#include "lsp/backend/backend_state.hpp"
#include "lsp/backend/client_handle.hpp"
#include "lsp/protocol/params.hpp"
#include "lsp/protocol/position_encoding.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace vantrel::lsp {

// The language server's methods, one Backend per connection. All connections of a server
// share one BackendStateSlot: one index, one extractor, one table of open documents.
//
// No method answers with a protocol error: failures are logged (under "LSP_BACKEND", and
// under "ERROR" through debug_logger::log_error) and the answer is null. Index work (parsing,
// reading files, the store) runs on the runtime's blocking pool.
class Backend {
 public:
  Backend(runtime::Runtime& runtime, ClientHandle client, BackendStateSlot state)
      : runtime_(runtime), client_(std::move(client)), state_(std::move(state)) {}

  // --- Life of the shared state ----------------------------------------------------------
  // The first successful "initialize" of a server opens the index under the workspace root
  // (rootUri, else the first workspace folder, else the current directory) and starts the
  // workspace scan; later ones share it. Always answers with the capabilities.
  runtime::Task<nlohmann::json> initialize(const InitializeParams& params);
  // Asks the client to report deleted files (when it offered dynamic registration) and says
  // hello. Returns at once; the exchange runs as a task of its own, because its answer
  // arrives on the connection whose messages are being handled.
  runtime::Task<void> initialized();
  // Answers success; the index stays open for the server's other connections.
  runtime::Task<nlohmann::json> shutdown();

  // --- Document synchronisation ----------------------------------------------------------
  runtime::Task<void> did_open(const DidOpenParams& params);
  runtime::Task<void> did_change(const DidChangeParams& params);
  // Forgets the text and indexes the file as it is on disk, or forgets its symbols when it is
  // gone: the index never keeps symbols of text the editor did not save.
  runtime::Task<void> did_close(const DocumentParams& params);
  runtime::Task<void> did_change_watched_files(const DidChangeWatchedFilesParams& params);

  // --- Queries -----------------------------------------------------------------------------
  // One Location, a list of them, or null.
  runtime::Task<nlohmann::json> goto_definition(const PositionParams& params);
  // DocumentSymbols, or null when the file has none.
  runtime::Task<nlohmann::json> document_symbol(const DocumentParams& params);
  // Up to 100 SymbolInformation whose names contain the query, ignoring case; an empty query
  // lists the first 100 symbols (clients send it to ask for all). Null when the index failed.
  runtime::Task<nlohmann::json> workspace_symbol(const WorkspaceSymbolParams& params);

 private:
  runtime::Task<void> store_document(const std::string& uri, std::string text, std::string_view failure, bool opened);
  void spawn_index_scan();
  void spawn_client_greeting();

  runtime::Runtime& runtime_;
  ClientHandle client_;
  BackendStateSlot state_;
  // Whether this connection's client accepts "client/registerCapability" for file watching.
  bool client_registers_watchers_ = false;
  // The unit of this connection's columns, chosen in "initialize". The index keeps bytes.
  PositionEncoding encoding_ = PositionEncoding::Utf16;
};

// The scan of a freshly created state: tells the client it starts, indexes the workspace on
// the blocking pool without holding the slot's lock, and reports "Indexed {} files, {}
// symbols" or the failure.
runtime::Task<void> index_scan_task(runtime::Runtime& runtime, ClientHandle client, BackendStateSlot state);

}  // namespace vantrel::lsp
