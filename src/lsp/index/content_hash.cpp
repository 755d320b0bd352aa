#include "lsp/index/content_hash.hpp"

#include <openssl/evp.h>

#include <span>
#include <stdexcept>

#include "text/hex.hpp"

namespace vantrel::lsp {

std::string content_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  return text::to_hex(std::span<const unsigned char>(digest, length));
}

}  // namespace vantrel::lsp
