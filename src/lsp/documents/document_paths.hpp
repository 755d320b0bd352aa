#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "errors/result.hpp"

namespace vantrel::lsp {

// The stored path of a document: its local path relative to `root`, "/"-separated, with
// bytes that are not UTF-8 replaced by U+FFFD; empty for the root itself. Fails with
// AppError Other "Invalid file URI: {uri}" when the URI has no local path, and with "Path
// outside workspace root: {path}" when the path does not lie under the root — which includes
// every path with a ".." segment, whatever it would resolve to.
Result<std::string> uri_to_path(const std::filesystem::path& root, std::string_view uri);

// The AppError of a failed document read: Other "Failed to read file: {reason}".
AppError read_file_error(std::string_view reason);
AppError read_file_error(const std::error_code& error);

// All bytes of the file.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The file as UTF-8 text; content that is not UTF-8 is a read failure too.
Result<std::string> read_document(const std::filesystem::path& path);

}  // namespace vantrel::lsp
