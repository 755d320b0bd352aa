#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace vantrel::text {

// Appends the number's decimal digits to `text`, without a format string or a temporary string.
inline void append_decimal(std::string& text, std::uint64_t number) {
  char digits[20];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

}  // namespace vantrel::text
