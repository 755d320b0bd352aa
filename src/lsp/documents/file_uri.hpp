#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::lsp {

// The local path of a "file:" URI: "file:///abs/path", "file://localhost/abs/path" or
// "file:/abs/path", percent escapes decoded, query and fragment ignored. None for another
// scheme, another host, a relative path or an escaped NUL byte.
std::optional<std::filesystem::path> file_uri_to_path(std::string_view uri);

// The "file://" URI of an absolute path, every byte outside the unreserved characters, "/"
// and the few sub-delimiters that paths commonly carry percent-encoded. None for a relative
// path.
std::optional<std::string> path_to_file_uri(const std::filesystem::path& path);

}  // namespace vantrel::lsp
