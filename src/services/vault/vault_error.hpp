#pragma once

#include <stdexcept>
#include <string>

namespace vantrel::services {

// What went wrong inside the vault record or the key file. Each kind has one fixed text that
// users and log readers recognise; the cause (an OS, JSON or cipher message) follows it.
enum class VaultErrorKind {
  InvalidKeyFile,
  Decryption,
  NotText,
  SecretNotFound,
  UnsupportedVersion,
  Io,
  Malformed,
  Crypto,
};

// Failure of a record-level or key-file operation. The vault code throws it; the sign-in
// manager catches it and either wraps its text into a storage error or treats it as "absent".
class VaultError : public std::runtime_error {
 public:
  explicit VaultError(VaultErrorKind kind, std::string cause = {});

  VaultErrorKind kind() const { return kind_; }
  // "{fixed text}: {cause}" when there is a cause, "{fixed text}." otherwise.
  std::string text() const { return what(); }

 private:
  VaultErrorKind kind_;
};

// Builds an Io error from the current errno.
VaultError vault_io_error(int errno_value);

// The text of an operating-system error number, as shown after a colon in vault messages.
std::string os_error_text(int errno_value);

}  // namespace vantrel::services
