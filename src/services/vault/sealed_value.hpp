#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "services/vault/vault_keys.hpp"

namespace vantrel::services {

// One encrypted value of the vault: AES-128-CBC with PKCS#7 padding under a fresh random iv,
// authenticated by HMAC-SHA1 over the iv followed by the ciphertext (encrypt-then-MAC).
struct SealedValue {
  static constexpr std::size_t kIvSize = 16;
  static constexpr std::size_t kHmacSize = 20;

  std::array<unsigned char, kIvSize> iv{};
  std::array<unsigned char, kHmacSize> hmac{};
  std::vector<unsigned char> payload;

  // Throws VaultError(Crypto) if the random generator or the cipher fails.
  static SealedValue seal(std::span<const unsigned char> plaintext, const VaultKeys& keys);

  // Checks the HMAC in constant time before decrypting anything. Throws VaultError(Decryption)
  // on a mismatch or a padding failure.
  std::vector<unsigned char> unseal(const VaultKeys& keys) const;

  bool operator==(const SealedValue&) const = default;
};

}  // namespace vantrel::services
