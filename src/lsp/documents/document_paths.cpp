#include "lsp/documents/document_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <vector>

#include "lsp/documents/file_uri.hpp"
#include "text/utf8.hpp"

namespace vantrel::lsp {

namespace fs = std::filesystem;

namespace {

bool has_parent_segment(const fs::path& path) {
  for (const fs::path& part : path) {
    if (part == "..") return true;
  }
  return false;
}

// The components of a lexically normal path, without the empty one a trailing "/" leaves.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path.lexically_normal()) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// What is left of `path` after `root`, or none when `root` is not a prefix of it.
std::optional<std::string> strip_root(const fs::path& root, const fs::path& path) {
  std::vector<fs::path> root_parts = components(root);
  std::vector<fs::path> path_parts = components(path);
  if (path_parts.size() < root_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != path_parts[i]) return std::nullopt;
  }
  std::string rest;
  for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += path_parts[i].native();
  }
  return rest;
}

}  // namespace

Result<std::string> uri_to_path(const fs::path& root, std::string_view uri) {
  std::optional<fs::path> local = file_uri_to_path(uri);
  if (!local) return AppError::other("Invalid file URI: " + std::string(uri));
  std::optional<std::string> relative;
  if (!has_parent_segment(*local)) relative = strip_root(root, *local);
  if (!relative) return AppError::other("Path outside workspace root: " + local->string());
  return text::decode_utf8_lossy(*relative);
}

AppError read_file_error(std::string_view reason) {
  return AppError::other("Failed to read file: " + std::string(reason));
}

AppError read_file_error(const std::error_code& error) {
  return read_file_error(error.message());
}

Result<std::string> read_file_bytes(const fs::path& path, text::FinalLink link) {
  // Source files are read whole whatever their size, up to what a parse can take (4 GiB).
  constexpr std::size_t cap = std::numeric_limits<std::uint32_t>::max();
  text::FileRead read = text::read_regular_file(path, {cap, link, std::nullopt});
  if (!read.content) return read_file_error(read.message);
  return std::move(*read.content);
}

Result<std::string> read_document(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (bytes.ok() && !text::is_valid_utf8(bytes.value())) {
    return read_file_error("stream did not contain valid UTF-8");
  }
  return bytes;
}

}  // namespace vantrel::lsp
