#pragma once

#include <string>
#include <string_view>

namespace vantrel::lsp {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits: the `hash` of a file's metadata,
// which decides whether a scan must parse the file again.
std::string content_hash(std::string_view bytes);

}  // namespace vantrel::lsp
