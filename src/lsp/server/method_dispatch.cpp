/*
 * Turns method names into calls of Backend coroutines by way of two static tables, one for
 * requests and one for notifications. Both public functions go through `call`, which finds the
 * entry, lets it parse the raw JSON and await the operation, and maps what comes back to a
 * Dispatched value. An entry answers with an empty optional when the parameters do not parse, so a
 * JSON null inside a filled optional still counts as handled.
 */
#include "lsp/server/method_dispatch.hpp"

#include <functional>
#include <map>
#include <optional>

namespace vantrel::lsp {

using Json = nlohmann::json;
using runtime::Task;

namespace {

// A method's call: the answer, or none when the parameters do not fit the method.
using Call = Task<std::optional<Json>> (*)(Backend&, const Json&);

template <typename Params, auto Operation>
Task<std::optional<Json>> request_with(Backend& backend, const Json& raw) {
  // The parsed parameters live in this coroutine's frame, so they stay alive for the operation
  // that receives them until it has been awaited.
  std::optional<Params> params = Params::parse(raw);
  if (!params) co_return std::nullopt;
  co_return co_await std::invoke(Operation, backend, *params);
}

template <typename Params, auto Operation>
Task<std::optional<Json>> notification_with(Backend& backend, const Json& raw) {
  std::optional<Params> params = Params::parse(raw);
  if (!params) co_return std::nullopt;
  co_await std::invoke(Operation, backend, *params);
  // A filled optional holding JSON null: an empty one would make `call` report InvalidParams for a
  // notification that was carried out.
  co_return Json();
}

// The parameters are ignored, so nothing a client sends along can end in InvalidParams.
Task<std::optional<Json>> shutdown(Backend& backend, const Json&) {
  co_return co_await backend.shutdown();
}

Task<std::optional<Json>> initialized(Backend& backend, const Json&) {
  co_await backend.initialized();
  co_return Json();
}

const std::map<std::string, Call, std::less<>>& requests() {
  // Built on the first call and shared by later ones. A new entry needs a Params type whose static
  // `parse` gives an optional, or a function of its own like `shutdown`.
  static const std::map<std::string, Call, std::less<>> table = {
      {"initialize", request_with<InitializeParams, &Backend::initialize>},
      {"shutdown", shutdown},
      {"textDocument/definition", request_with<PositionParams, &Backend::goto_definition>},
      {"textDocument/documentSymbol", request_with<DocumentParams, &Backend::document_symbol>},
      {"workspace/symbol", request_with<WorkspaceSymbolParams, &Backend::workspace_symbol>},
  };
  return table;
}

const std::map<std::string, Call, std::less<>>& notifications() {
  static const std::map<std::string, Call, std::less<>> table = {
      {"initialized", initialized},
      {"textDocument/didOpen", notification_with<DidOpenParams, &Backend::did_open>},
      {"textDocument/didChange", notification_with<DidChangeParams, &Backend::did_change>},
      {"textDocument/didClose", notification_with<DocumentParams, &Backend::did_close>},
      {"workspace/didChangeWatchedFiles",
       notification_with<DidChangeWatchedFilesParams, &Backend::did_change_watched_files>},
  };
  return table;
}

Task<RequestAnswer> call(const std::map<std::string, Call, std::less<>>& table, Backend& backend,
                         const std::string& method, const Json& params) {
  auto found = table.find(method);
  // Only the given table is searched: "initialized" sent as a request ends here, although it is a
  // known notification.
  if (found == table.end()) co_return RequestAnswer{Dispatched::UnknownMethod, nullptr};
  std::optional<Json> answer = co_await found->second(backend, params);
  if (!answer) co_return RequestAnswer{Dispatched::InvalidParams, nullptr};
  co_return RequestAnswer{Dispatched::Handled, std::move(*answer)};
}

}  // namespace

Task<RequestAnswer> dispatch_request(Backend& backend, const std::string& method, const Json& params) {
  co_return co_await call(requests(), backend, method, params);
}

Task<Dispatched> dispatch_notification(Backend& backend, const std::string& method, const Json& params) {
  RequestAnswer answer = co_await call(notifications(), backend, method, params);
  co_return answer.outcome;
}

}  // namespace vantrel::lsp
