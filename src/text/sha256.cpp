/*
 * Hashes the bytes in one OpenSSL call and renders the digest through to_hex.
 */
#include "text/sha256.hpp"

#include <openssl/evp.h>

#include <span>
#include <stdexcept>

#include "text/hex.hpp"

namespace vantrel::text {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  // The buffer has room for the largest digest, so only the length reported, 32 bytes here, is
  // converted.
  return to_hex(std::span<const unsigned char>(digest, length));
}

}  // namespace vantrel::text
