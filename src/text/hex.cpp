/*
 * Turns each byte into two digits by table lookup; 0xAF gives index 10, then 15, hence "af".
 */
#include "text/hex.hpp"

namespace vantrel::text {

std::string to_hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0x0F]);
  }
  return hex;
}

}  // namespace vantrel::text
