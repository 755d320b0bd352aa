#include "services/vault/vault_keys.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "services/vault/vault_error.hpp"
#include "text/base64.hpp"
#include "text/text_file.hpp"
#include "text/white_space.hpp"

namespace vantrel::services {
namespace {

constexpr std::string_view kBeginMarker = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kEndMarker = "-----END PRIVATE KEY-----";
constexpr std::size_t kMaxKeyFileSize = 4096;

std::vector<std::string_view> split_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (true) {
    std::size_t end = content.find('\n');
    lines.push_back(text::trim_ascii_white_space(content.substr(0, end)));
    if (end == std::string_view::npos) return lines;
    content.remove_prefix(end + 1);
  }
}

// The Base64 body between the begin and end markers, lines joined without separators.
std::optional<std::string> pem_body(std::string_view content) {
  std::vector<std::string_view> lines = split_lines(content);
  auto begin = std::find(lines.begin(), lines.end(), kBeginMarker);
  if (begin == lines.end()) return std::nullopt;
  std::string body;
  for (auto line = std::next(begin); line != lines.end(); ++line) {
    if (*line == kEndMarker) return body;
    body += *line;
  }
  return std::nullopt;
}

VaultError invalid_key_file() {
  return VaultError(VaultErrorKind::InvalidKeyFile);
}

}  // namespace

VaultKeys::VaultKeys(std::span<const unsigned char, kSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

VaultKeys::~VaultKeys() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

VaultKeys VaultKeys::generate() {
  std::array<unsigned char, kSize> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw VaultError(VaultErrorKind::Crypto, "the random generator failed");
  }
  VaultKeys keys(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return keys;
}

VaultKeys VaultKeys::from_key_file_content(std::string_view content) {
  if (content.size() < kSize || content.size() > kMaxKeyFileSize) throw invalid_key_file();
  if (content.size() == kSize) {
    return VaultKeys(
        std::span<const unsigned char, kSize>(reinterpret_cast<const unsigned char*>(content.data()), kSize));
  }
  std::optional<std::string> body = pem_body(content);
  if (!body) throw invalid_key_file();
  std::optional<std::vector<unsigned char>> bytes = text::base64_decode(*body);
  if (!bytes || bytes->size() != kSize) throw invalid_key_file();
  VaultKeys keys(std::span<const unsigned char, kSize>(bytes->data(), kSize));
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return keys;
}

VaultKeys VaultKeys::read_key_file(const std::filesystem::path& path) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) throw vault_io_error(errno);
  if (metadata.st_size < static_cast<off_t>(kSize)) throw invalid_key_file();

  text::FileRead read = text::read_regular_file(path, {.max_bytes = kMaxKeyFileSize});
  if (read.failure == text::FileReadFailure::too_large) throw invalid_key_file();
  if (!read.content) throw VaultError(VaultErrorKind::Io, read.message);
  std::string& content = *read.content;
  VaultKeys keys = from_key_file_content(content);
  OPENSSL_cleanse(content.data(), content.size());
  return keys;
}

std::string VaultKeys::to_pem() const {
  return std::string(kBeginMarker) + "\n" + text::base64_encode(bytes_) + "\n" + std::string(kEndMarker) + "\n";
}

std::optional<runtime::ReplaceFailure> VaultKeys::write_key_file(const std::filesystem::path& path) const {
  std::string pem = to_pem();
  std::optional<runtime::ReplaceFailure> failure = write_vault_file(path, pem);
  OPENSSL_cleanse(pem.data(), pem.size());
  return failure;
}

std::span<const unsigned char, VaultKeys::kHalf> VaultKeys::encryption_key() const {
  return std::span<const unsigned char, kHalf>(bytes_.data(), kHalf);
}

std::span<const unsigned char, VaultKeys::kHalf> VaultKeys::hmac_key() const {
  return std::span<const unsigned char, kHalf>(bytes_.data() + kHalf, kHalf);
}

}  // namespace vantrel::services
