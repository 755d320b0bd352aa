/*
 * Decodes in a single left-to-right pass that never rescans its own output, so "%2541" becomes
 * "%41" and not "A".
 */
#include "text/percent.hpp"

#include "text/hex.hpp"

namespace vantrel::text {

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(static_cast<unsigned char>(text[i + 1]));
      const int low = hex_digit_value(static_cast<unsigned char>(text[i + 2]));
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    // A malformed escape gives up only its "%", and the next character is examined afresh: "%%41"
    // becomes "%A".
    decoded += (c == '+' && plus_is_space) ? ' ' : c;
  }
  return decoded;
}

}  // namespace vantrel::text
