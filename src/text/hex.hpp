#pragma once

#include <span>
#include <string>

namespace vantrel::text {

// The bytes as lower-case hexadecimal digits, high nibble first.
std::string to_hex(std::span<const unsigned char> bytes);

// The value of a hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vantrel::text
