/*
 * Passes the bytes to text::sha256_hex and returns its digest text unchanged.
 */
#include "lsp/index/content_hash.hpp"

#include "text/sha256.hpp"

namespace vantrel::lsp {

std::string content_hash(std::string_view bytes) {
  return text::sha256_hex(bytes);
}

}  // namespace vantrel::lsp
