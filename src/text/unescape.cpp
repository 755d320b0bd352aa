#include "text/unescape.hpp"

#include <optional>

namespace vantrel::text {
namespace {

std::optional<char> escaped_char(char after_backslash) {
  switch (after_backslash) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'r':
      return '\r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string unescape_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::optional<char> decoded =
        (text[i] == '\\' && i + 1 < text.size()) ? escaped_char(text[i + 1]) : std::nullopt;
    if (decoded) {
      out += *decoded;
      ++i;  // the escape's second character is consumed
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace vantrel::text
