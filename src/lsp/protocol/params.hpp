#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::lsp {

// The parts of each method's parameters that the server reads. Each `parse` gives none when a
// part the method needs is missing or of the wrong type; members the server does not read are
// never looked at, so clients may send whatever else they like.

struct InitializeParams {
  std::optional<std::string> root_uri;          // "rootUri", when a string
  std::optional<std::string> first_folder_uri;  // "workspaceFolders"[0]."uri"
  // "capabilities.workspace.didChangeWatchedFiles.dynamicRegistration"
  bool watched_files_registration = false;
  // "capabilities.general.positionEncodings": the strings of the list, in order
  std::vector<std::string> position_encodings;
  static std::optional<InitializeParams> parse(const nlohmann::json& params);
};

struct DocumentParams {  // textDocument/didClose, textDocument/documentSymbol
  std::string uri;
  static std::optional<DocumentParams> parse(const nlohmann::json& params);
};

struct DidOpenParams {
  std::string uri;
  std::string text;
  static std::optional<DidOpenParams> parse(const nlohmann::json& params);
};

struct DidChangeParams {
  std::string uri;
  std::vector<std::string> texts;  // "contentChanges"[i]."text", in order
  static std::optional<DidChangeParams> parse(const nlohmann::json& params);
};

struct FileEvent {
  std::string uri;
  int type = 0;  // 1 Created, 2 Changed, 3 Deleted
};

struct DidChangeWatchedFilesParams {
  std::vector<FileEvent> changes;
  static std::optional<DidChangeWatchedFilesParams> parse(const nlohmann::json& params);
};

struct PositionParams {  // textDocument/definition
  std::string uri;
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  static std::optional<PositionParams> parse(const nlohmann::json& params);
};

struct WorkspaceSymbolParams {
  std::string query;
  static std::optional<WorkspaceSymbolParams> parse(const nlohmann::json& params);
};

}  // namespace vantrel::lsp
