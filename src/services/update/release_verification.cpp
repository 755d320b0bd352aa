/*
 * Checks downloaded release bytes in two independent steps: the archive's digest is looked up by
 * name in the checksum text and compared, and an Ed25519 signature is verified over whatever
 * message the caller passes. Both mismatch functions return the reason for a refusal, so an empty
 * optional means success and a value means failure.
 */
#include "services/update/release_verification.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <memory>

#include "text/base64.hpp"
#include "text/case.hpp"
#include "text/sha256.hpp"
#include "text/white_space.hpp"

namespace vantrel::services::update_service {
namespace {

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> checksum_for(std::string_view checksum_file, std::string_view file_name) {
  while (!checksum_file.empty()) {
    const std::size_t end = checksum_file.find('\n');
    std::string_view line = checksum_file.substr(0, end);
    // The line was cut first, so a last line without a newline is still read; the rest then
    // becomes empty and ends the loop.
    checksum_file = end == std::string_view::npos ? std::string_view() : checksum_file.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // 66 is 64 digits, the separator and at least one more character, which keeps line[64] and
    // substr(65) in range. A line that fails is skipped, so a good one further down still counts.
    if (line.size() < 66 || !is_hex_digest(line.substr(0, 64)) || line[64] != ' ') continue;
    std::string_view name = line.substr(65);
    // Only one character goes: with two spaces after the digest, index 65 holds the second, and
    // any further space would belong to the name.
    if (!name.empty() && (name.front() == ' ' || name.front() == '*')) name.remove_prefix(1);
    if (name == file_name) return text::to_ascii_lower(line.substr(0, 64));
  }
  return std::nullopt;
}

std::optional<std::string> checksum_mismatch(std::string_view archive, std::string_view archive_name,
                                             std::string_view checksum_file) {
  const std::optional<std::string> expected = checksum_for(checksum_file, archive_name);
  if (!expected) return fmt::format("the checksum file does not name {}", archive_name);
  if (text::sha256_hex(archive) != *expected) return fmt::format("the checksum of {} does not match", archive_name);
  return std::nullopt;
}

std::optional<std::string> signature_mismatch(std::string_view message, std::string_view signature_file,
                                              std::string_view public_key_base64) {
  const auto key_bytes = text::base64_decode(text::trim_ascii_white_space(public_key_base64));
  // The length is checked along with the decoding, so a wrong kind of key gets its own message
  // before OpenSSL sees it.
  if (!key_bytes || key_bytes->size() != 32) return "the release public key is not a Base64 Ed25519 key";
  const auto signature = text::base64_decode(text::trim_ascii_white_space(signature_file));
  if (!signature || signature->size() != 64) return "the signature file is not a Base64 Ed25519 signature";

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes->data(), key_bytes->size()), &EVP_PKEY_free);
  if (!key) return "the release public key cannot be loaded";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest type stays null and the whole message goes into
  // one EVP_DigestVerify call.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return "the signature cannot be checked";
  }
  const int verified = EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                                        reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // Only 1 means a valid signature; OpenSSL reports other errors with negative values, which a
  // plain truth test would accept.
  if (verified != 1) return "the signature of the checksum file does not match the release key";
  return std::nullopt;
}

}  // namespace vantrel::services::update_service
