// The requests that read the index: definition, document symbols, workspace symbols.

#include <fmt/format.h>
#include <sys/stat.h>

#include "lsp/backend/backend.hpp"
#include "lsp/backend/client_positions.hpp"
#include "lsp/documents/document_paths.hpp"
#include "lsp/documents/file_uri.hpp"
#include "lsp/languages/language.hpp"
#include "lsp/protocol/conversions.hpp"
#include "lsp/protocol/word_at_position.hpp"
#include "output/debug_log.hpp"

namespace vantrel::lsp {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using runtime::Task;

namespace {

constexpr std::string_view queries_log = "LSP_BACKEND";
// Applied by the database lookup; symbols without a convertible location drop out afterwards, so
// an answer can be shorter.
constexpr std::size_t workspace_symbol_limit = 100;

void log_failure(std::string_view failure, const AppError& error) {
  output::debug_logger::log_error(queries_log, fmt::format("{}: {}", failure, error.message()));
}

// The text of a document: the editor's, when it is open, else the file's on disk, whatever
// its bytes (the word lookup reads a byte that is not UTF-8 as U+FFFD).
Result<std::string> document_text(const BackendState& state, const std::string& uri, const std::string& path) {
  auto text = state.document_text(path);
  if (!text) return text.error();
  // The state reports a missing document as an empty value, not an error. A definition request
  // cannot go on without the text, so it becomes an error here.
  if (!text.value()) return AppError::other("Document not found: " + uri);
  return std::move(*text.value());
}

// The stored locations of the symbols a word names. In Ruby a class method is stored as
// "self.{name}" and is called by its bare name, so both are looked up.
Result<std::vector<SymbolLocation>> definitions_of(const Database& database, const std::string& word, bool ruby) {
  auto found = database.find_symbols_by_name(word);
  // A failed lookup and a word from another language both return the first result unchanged.
  if (!found || !ruby) return found;
  auto class_methods = database.find_symbols_by_name("self." + word);
  if (!class_methods) return class_methods.error();
  // For the Ruby word "find", the locations stored under "find" come first and those under
  // "self.find" follow.
  found.value().insert(found.value().end(), class_methods.value().begin(), class_methods.value().end());
  return found;
}

// The answer to a definition request. Blocks.
Json find_definition(const BackendState& state, const PositionParams& params, PositionEncoding encoding) {
  auto path = uri_to_path(state.config.root, params.uri);
  // A failed path conversion is carried over into text, so the single check below covers both
  // steps, and path.value() is valid after it.
  auto text = path ? document_text(state, params.uri, path.value()) : Result<std::string>(path.error());
  if (!text) {
    log_failure("failed to get document content", text.error());
    return nullptr;
  }
  // The document's language decides both how the word is cut out of the line and whether class
  // methods are looked up.
  bool ruby = detect_language(fs::path(path.value())) == Language::Ruby;
  std::optional<std::string> word = word_at_position(text.value(), params.line, params.character, encoding,
                                                     ruby ? WordStyle::Ruby : WordStyle::Plain);
  if (!word) {
    output::debug_log(queries_log, "no word at cursor position");
    return nullptr;
  }
  output::debug_log(queries_log, "looking up definition for: {}", *word);
  auto found = definitions_of(state.database, *word, ruby);
  if (!found) {
    log_failure("failed to find definitions", found.error());
    return nullptr;
  }
  if (found.value().empty()) {
    output::debug_log(queries_log, "no definitions found for: {}", *word);
    return nullptr;
  }
  // One converter serves the whole answer, so several definitions in one file read its text once.
  ClientPositions positions(state, encoding);
  Json locations = Json::array();
  for (const SymbolLocation& location : found.value()) {
    // A location that has no form in the protocol is skipped instead of failing the request.
    if (auto converted = symbol_location_to_lsp(positions.convert(location), state.root_uri))
      locations.push_back(std::move(*converted));
  }
  // All locations may have been skipped above; the answer is then null, as when nothing was found.
  if (locations.empty()) return nullptr;
  output::debug_log(queries_log, "found {} definitions for: {}", locations.size(), *word);
  // The protocol accepts a single location or a list: one match is sent as a bare object, two or
  // more as an array.
  if (locations.size() == 1) return std::move(locations.front());
  return locations;
}

// The answer to a document-symbol request. Blocks.
Json list_document_symbols(const BackendState& state, const DocumentParams& params, PositionEncoding encoding) {
  auto path = uri_to_path(state.config.root, params.uri);
  // As in find_definition, a path error takes the place of the lookup's result, so one check
  // handles both.
  auto symbols = path ? state.database.file_symbols(path.value()) : Result<std::vector<Symbol>>(path.error());
  if (!symbols) {
    log_failure("failed to get document symbols", symbols.error());
    return nullptr;
  }
  // A file without symbols answers null, unlike the workspace search, which answers an empty list
  // when nothing matches.
  if (symbols.value().empty()) return nullptr;
  ClientPositions positions(state, encoding);
  Json answer = Json::array();
  for (Symbol& symbol : symbols.value()) {
    // Columns must be converted before the next call, which receives neither the encoding nor the
    // document's text.
    symbol.location = positions.convert(std::move(symbol.location));
    answer.push_back(symbol_to_document_symbol(symbol));
  }
  return answer;
}

// The answer to a workspace-symbol request. Blocks.
Json search_workspace_symbols(const BackendState& state, const std::string& query, PositionEncoding encoding) {
  auto symbols = state.database.all_symbols(query, workspace_symbol_limit);
  if (!symbols) {
    log_failure("failed to search symbols", symbols.error());
    return nullptr;
  }
  ClientPositions positions(state, encoding);
  Json answer = Json::array();
  for (Symbol& symbol : symbols.value()) {
    symbol.location = positions.convert(std::move(symbol.location));
    // A symbol whose location cannot be expressed as a URI range is left out, and the others are
    // still sent.
    if (auto information = symbol_to_information(symbol, state.root_uri)) answer.push_back(std::move(*information));
  }
  return answer;
}

}  // namespace

// The read lock is held by access until the answer is complete, so an editor update cannot change
// the text or its symbols halfway through. params is a reference, so the caller must keep it alive
// until the task ends.
Task<Json> Backend::goto_definition(const PositionParams& params) {
  output::debug_log(queries_log, "goto_definition: {} at {}:{}", params.uri, params.line, params.character);
  auto access = co_await state_.read();
  const BackendState* state = access.state();
  if (state == nullptr) co_return nullptr;
  // The lookup reads files and the database, so it runs on the blocking pool; its captured
  // references stay valid because this coroutine waits for it.
  co_return co_await runtime_.run_blocking([&] { return find_definition(*state, params, encoding_); });
}

Task<Json> Backend::document_symbol(const DocumentParams& params) {
  output::debug_log(queries_log, "document_symbol: {}", params.uri);
  auto access = co_await state_.read();
  const BackendState* state = access.state();
  // Before an "initialize" has created the index there is nothing to list, and the client gets
  // null instead of an error.
  if (state == nullptr) co_return nullptr;
  co_return co_await runtime_.run_blocking([&] { return list_document_symbols(*state, params, encoding_); });
}

Task<Json> Backend::workspace_symbol(const WorkspaceSymbolParams& params) {
  output::debug_log(queries_log, "workspace_symbol: {}", params.query);
  auto access = co_await state_.read();
  const BackendState* state = access.state();
  // An empty query answers a list even before the index exists.
  if (state == nullptr) co_return params.query.empty() ? Json::array() : Json(nullptr);
  // Once the index exists, an empty query is passed to the database like any other, under the same
  // limit.
  co_return co_await runtime_.run_blocking([&] { return search_workspace_symbols(*state, params.query, encoding_); });
}

}  // namespace vantrel::lsp
