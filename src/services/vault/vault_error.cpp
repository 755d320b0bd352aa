#include "services/vault/vault_error.hpp"

#include <fmt/format.h>

#include <system_error>

namespace vantrel::services {
namespace {

const char* fixed_text(VaultErrorKind kind) {
  switch (kind) {
    case VaultErrorKind::InvalidKeyFile:
      return "An invalid key file was supplied";
    case VaultErrorKind::Decryption:
      return "There was an error decrypting the secrets store. Check the password or key file "
             "and verify the store has not been tampered with";
    case VaultErrorKind::NotText:
      return "An error occured in the type converter deserializing the secret to the requested type";
    case VaultErrorKind::SecretNotFound:
      return "No secret was found with that name";
    case VaultErrorKind::UnsupportedVersion:
      return "An attempt was made to open a vault with an unsupported version";
    case VaultErrorKind::Io:
      return "An IO error occurred reading or writing from/to the secrets store";
    case VaultErrorKind::Malformed:
      return "The contents of the store did not match what was expected";
    case VaultErrorKind::Crypto:
      return "The cipher library failed while sealing a secret";
  }
  return "Unknown vault error";
}

std::string compose(VaultErrorKind kind, const std::string& cause) {
  if (cause.empty()) return fmt::format("{}.", fixed_text(kind));
  return fmt::format("{}: {}", fixed_text(kind), cause);
}

}  // namespace

VaultError::VaultError(VaultErrorKind kind, std::string cause)
    : std::runtime_error(compose(kind, cause)), kind_(kind) {}

std::string os_error_text(int errno_value) {
  return fmt::format("{} (os error {})", std::system_category().message(errno_value), errno_value);
}

VaultError vault_io_error(int errno_value) {
  return VaultError(VaultErrorKind::Io, os_error_text(errno_value));
}

}  // namespace vantrel::services
