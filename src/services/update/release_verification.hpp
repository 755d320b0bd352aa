#pragma once

// What makes a downloaded release trustworthy before anything of it is unpacked: the archive's
// SHA-256 digest must be the one its release's checksum file names for it, and, when the build
// carries a release public key, the checksum file must carry a valid Ed25519 signature by it.
//
// The checksum file is in the usual `sha256sum` form: lines of 64 hex digits, one or two spaces
// (or a space and "*"), and the file name. The signature file holds the 64 signature bytes in
// standard Base64 (white space around it ignored); the public key is the 32 raw key bytes in
// standard Base64.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::services::update_service {

// The digest (lower-case hex) that `checksum_file` names for `file_name`; none when no line
// names exactly that file, or the line naming it is malformed.
std::optional<std::string> checksum_for(std::string_view checksum_file, std::string_view file_name);

// Why `archive` does not match its checksum file, or none when it matches.
std::optional<std::string> checksum_mismatch(std::string_view archive, std::string_view archive_name,
                                             std::string_view checksum_file);

// Why `signature_file` is not a valid signature of `message` by `public_key_base64`, or none
// when it is.
std::optional<std::string> signature_mismatch(std::string_view message, std::string_view signature_file,
                                              std::string_view public_key_base64);

}  // namespace vantrel::services::update_service
