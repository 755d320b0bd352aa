/*
 * Reads the needed members out of a message's JSON parameters. The helpers test presence and type
 * before they read, so malformed input ends as none instead of a thrown type error. member takes a
 * value of any type, so nested lookups need only a null check between them. The parse functions
 * gather what the helpers give, and a required part that is none makes the whole result none.
 */
#include "lsp/protocol/params.hpp"

namespace vantrel::lsp {

namespace {

using Json = nlohmann::json;

// The member `key` of an object, or null when either is missing.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  // The pointer refers into the caller's JSON, so it must not outlive that value or a change to
  // it.
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint32_t> unsigned_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  // The JSON parser stores integers without a minus sign as unsigned, so -1 and 1.5 are refused
  // here.
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  std::uint64_t number = value->get<std::uint64_t>();
  // Without this check the cast would turn 4294967296 into 0.
  if (number > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// params.textDocument.uri
std::optional<std::string> document_uri(const Json& params) {
  const Json* document = member(params, "textDocument");
  return document == nullptr ? std::nullopt : string_member(*document, "uri");
}

// Follows the keys one level at a time; a missing step or a final value that is not a boolean
// counts as false.
bool flag_at(const Json& object, std::initializer_list<const char*> path) {
  const Json* value = &object;
  for (const char* key : path) {
    value = member(*value, key);
    if (value == nullptr) return false;
  }
  return value->is_boolean() && value->get<bool>();
}

}  // namespace

std::optional<InitializeParams> InitializeParams::parse(const Json& params) {
  if (!params.is_object()) return std::nullopt;
  InitializeParams parsed;
  parsed.root_uri = string_member(params, "rootUri");
  const Json* folders = member(params, "workspaceFolders");
  if (folders != nullptr && folders->is_array() && !folders->empty()) {
    // Only the first folder is tried: if it has no string uri, the field stays empty even when a
    // later folder has one.
    parsed.first_folder_uri = string_member(folders->front(), "uri");
  }
  parsed.watched_files_registration =
      flag_at(params, {"capabilities", "workspace", "didChangeWatchedFiles", "dynamicRegistration"});
  const Json* general = member(params, "capabilities");
  if (general != nullptr) general = member(*general, "general");
  const Json* encodings = general == nullptr ? nullptr : member(*general, "positionEncodings");
  if (encodings != nullptr && encodings->is_array()) {
    for (const Json& encoding : *encodings) {
      // Entries that are not strings are skipped, unlike in the change lists below, where one bad
      // entry fails the parse.
      if (encoding.is_string()) parsed.position_encodings.push_back(encoding.get<std::string>());
    }
  }
  return parsed;
}

std::optional<DocumentParams> DocumentParams::parse(const Json& params) {
  auto uri = document_uri(params);
  if (!uri) return std::nullopt;
  return DocumentParams{std::move(*uri)};
}

std::optional<DidOpenParams> DidOpenParams::parse(const Json& params) {
  const Json* document = member(params, "textDocument");
  if (document == nullptr) return std::nullopt;
  auto uri = string_member(*document, "uri");
  auto text = string_member(*document, "text");
  if (!uri || !text) return std::nullopt;
  return DidOpenParams{std::move(*uri), std::move(*text)};
}

std::optional<DidChangeParams> DidChangeParams::parse(const Json& params) {
  auto uri = document_uri(params);
  const Json* changes = member(params, "contentChanges");
  // An empty list passes and gives no texts; a missing one fails.
  if (!uri || changes == nullptr || !changes->is_array()) return std::nullopt;
  DidChangeParams parsed{std::move(*uri), {}};
  for (const Json& change : *changes) {
    auto text = string_member(change, "text");
    if (!text) return std::nullopt;
    parsed.texts.push_back(std::move(*text));
  }
  return parsed;
}

std::optional<DidChangeWatchedFilesParams> DidChangeWatchedFilesParams::parse(const Json& params) {
  const Json* changes = member(params, "changes");
  if (changes == nullptr || !changes->is_array()) return std::nullopt;
  DidChangeWatchedFilesParams parsed;
  for (const Json& change : *changes) {
    auto uri = string_member(change, "uri");
    auto type = unsigned_member(change, "type");
    // One incomplete entry discards the events already gathered.
    if (!uri || !type) return std::nullopt;
    parsed.changes.push_back({std::move(*uri), static_cast<int>(*type)});
  }
  return parsed;
}

std::optional<PositionParams> PositionParams::parse(const Json& params) {
  auto uri = document_uri(params);
  const Json* position = member(params, "position");
  if (!uri || position == nullptr) return std::nullopt;
  auto line = unsigned_member(*position, "line");
  auto character = unsigned_member(*position, "character");
  // Both are optionals, so a line or character of 0 counts as present.
  if (!line || !character) return std::nullopt;
  return PositionParams{std::move(*uri), *line, *character};
}

std::optional<WorkspaceSymbolParams> WorkspaceSymbolParams::parse(const Json& params) {
  auto query = string_member(params, "query");
  // An empty query is still a string and passes; only a missing or mistyped one fails.
  if (!query) return std::nullopt;
  return WorkspaceSymbolParams{std::move(*query)};
}

}  // namespace vantrel::lsp
