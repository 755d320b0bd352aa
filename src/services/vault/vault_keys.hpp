#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/vault/vault_files.hpp"

namespace vantrel::services {

// The 32 secret bytes of a vault: bytes 0-15 are the AES-128 key, bytes 16-31 the HMAC-SHA1 key.
// They live only in the key file; nothing derives them from a password.
class VaultKeys {
 public:
  static constexpr std::size_t kSize = 32;
  static constexpr std::size_t kHalf = 16;

  explicit VaultKeys(std::span<const unsigned char, kSize> bytes);
  VaultKeys(const VaultKeys& other) = default;
  VaultKeys& operator=(const VaultKeys& other) = default;
  ~VaultKeys();

  // 32 bytes from the cryptographic random generator.
  static VaultKeys generate();

  // Reads a key file: exactly 32 raw bytes, or a PRIVATE KEY PEM block whose Base64 holds
  // 32 bytes. Throws VaultError (Io or InvalidKeyFile).
  static VaultKeys read_key_file(const std::filesystem::path& path);
  static VaultKeys from_key_file_content(std::string_view content);

  // The key file as written: three PEM lines, 99 bytes in all.
  std::string to_pem() const;
  // Replaces the key file privately and atomically (see write_vault_file).
  std::optional<runtime::ReplaceFailure> write_key_file(const std::filesystem::path& path) const;

  std::span<const unsigned char, kHalf> encryption_key() const;
  std::span<const unsigned char, kHalf> hmac_key() const;

 private:
  std::array<unsigned char, kSize> bytes_;
};

}  // namespace vantrel::services
