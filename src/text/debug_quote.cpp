/*
 * Builds the quoted literal in one pass over the bytes; those of 0x80 and above are copied as they
 * are, so UTF-8 text stays readable.
 */
#include "text/debug_quote.hpp"

#include <fmt/format.h>

namespace vantrel::text {

std::string debug_quoted(std::string_view text, NulEscape nul) {
  std::string out = "\"";
  for (char ch : text) {
    // As a signed char, a byte above 0x7f would be negative and pass the c < 0x20 test.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c == 0 && nul == NulEscape::short_form) {
          out += "\\0";
        } else if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace vantrel::text
