/*
 * Fills a 16-byte array from OpenSSL, overwrites six bits to mark it, and formats that array as
 * text.
 */
#include "runtime/uuid.hpp"

#include <openssl/rand.h>

#include <span>

#include "errors/app_error.hpp"
#include "text/hex.hpp"

namespace vantrel::runtime {

std::array<unsigned char, 16> uuid_v4_bytes() {
  std::array<unsigned char, 16> uuid{};
  // Failure may be 0 or -1, so anything but 1 throws.
  if (RAND_bytes(uuid.data(), static_cast<int>(uuid.size())) != 1) {
    throw AppError::other("the random generator failed");
  }
  // Keeps the low four random bits: 0xab becomes 0x4b.
  uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0f) | 0x40);  // version 4
  // Keeps six: 0xff becomes 0xbf.
  uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3f) | 0x80);  // variant 10
  return uuid;
}

std::string uuid_v4() {
  const std::array<unsigned char, 16> uuid = uuid_v4_bytes();
  const std::span<const unsigned char> bytes(uuid);
  // 4+2+2+2+6 covers all 16 bytes.
  return text::to_hex(bytes.subspan(0, 4)) + "-" + text::to_hex(bytes.subspan(4, 2)) + "-" +
         text::to_hex(bytes.subspan(6, 2)) + "-" + text::to_hex(bytes.subspan(8, 2)) + "-" +
         text::to_hex(bytes.subspan(10, 6));
}

}  // namespace vantrel::runtime
