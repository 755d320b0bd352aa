#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "errors/result.hpp"
#include "text/text_file.hpp"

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

// All bytes of the file, read by text::read_regular_file up to 4 GiB (what a parse can take): only a regular
// file is read, so a FIFO or a device planted where a source file should be fails at once
// instead of blocking the reader or feeding it for ever. Under FinalLink::refuse a path that is
// a symbolic link fails too, as the workspace scan never follows one. Fails with "Failed to read
// file: {reason}".
Result<std::string> read_file_bytes(const std::filesystem::path& path, text::FinalLink link = text::FinalLink::follow);

// The file as UTF-8 text; content that is not UTF-8 is a read failure too.
Result<std::string> read_document(const std::filesystem::path& path);

}  // namespace vantrel::lsp
