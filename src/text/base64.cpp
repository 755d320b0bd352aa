#include "text/base64.hpp"

#include <openssl/evp.h>

namespace vantrel::text {
namespace {

int alphabet_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::size_t padding_length(std::string_view text) {
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return padding;
}

// The last encoded character before the padding carries bits that no byte uses: 4 of them
// with "==", 2 with "=". A canonical encoder leaves them zero.
bool trailing_bits_are_zero(std::string_view text, std::size_t padding) {
  if (padding == 0) return true;
  int last = alphabet_index(text[text.size() - 1 - padding]);
  int unused_mask = padding == 2 ? 0x0F : 0x03;
  return (last & unused_mask) == 0;
}

}  // namespace

std::string base64_encode(std::span<const unsigned char> bytes) {
  // EVP_EncodeBlock writes a terminating NUL after the encoded characters.
  std::vector<unsigned char> buffer(4 * ((bytes.size() + 2) / 3) + 1);
  int written = EVP_EncodeBlock(buffer.data(), bytes.data(), static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(written));
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = padding_length(text);
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (alphabet_index(text[i]) < 0) return std::nullopt;
  }
  if (!trailing_bits_are_zero(text, padding)) return std::nullopt;
  if (text.empty()) return std::vector<unsigned char>{};

  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  int decoded =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (decoded < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding positions as zero bytes.
  bytes.resize(static_cast<std::size_t>(decoded) - padding);
  return bytes;
}

}  // namespace vantrel::text
