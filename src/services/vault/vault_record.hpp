#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "services/vault/sealed_value.hpp"
#include "services/vault/vault_keys.hpp"

namespace vantrel::services {

// The vault file: named secrets, each sealed on its own, plus a sentinel that proves the key
// file belongs to this vault. Entries are kept in byte order of their names, which is also
// the order they are written in; names this program does not know survive every save.
struct VaultRecord {
  static constexpr std::int64_t kVersion = 3;
  static constexpr std::size_t kSentinelSize = 32;

  std::int64_t version = kVersion;
  // Made when the vault is created and carried along unchanged; nothing reads it.
  std::array<unsigned char, SealedValue::kIvSize> iv{};
  // Absent (or null in the file) only in a vault written by an older program.
  std::optional<SealedValue> sentinel;
  std::map<std::string, SealedValue> secrets;

  // A new empty vault under `keys`: random iv, sentinel sealing 32 random bytes.
  static VaultRecord create(const VaultKeys& keys);

  // Reads the vault file's text. Throws VaultError (Malformed or UnsupportedVersion).
  static VaultRecord parse(std::string_view text);

  // The vault file's text: pretty JSON, two spaces per level, no final line feed.
  std::string to_json() const;

  // Unseals the sentinel, or seals a new one when the vault has none. Throws
  // VaultError(Decryption) when the keys do not belong to this vault.
  void check_sentinel(const VaultKeys& keys);

  // Seals `text` under `name`, replacing an entry of that name.
  void set(const std::string& name, std::string_view text, const VaultKeys& keys);

  // Unseals the entry `name`. Throws VaultError: SecretNotFound, Decryption, or NotText when
  // the plaintext is not UTF-8.
  std::string get(const std::string& name, const VaultKeys& keys) const;
};

}  // namespace vantrel::services
