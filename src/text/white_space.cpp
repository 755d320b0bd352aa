#include "text/white_space.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace vantrel::text {
namespace {

// The byte length of the white-space character that ends `text`, or 0 when there is none.
std::size_t trailing_white_space(std::string_view text) {
  constexpr std::size_t longest = 3;  // no white-space character takes more bytes
  for (std::size_t length = 1; length <= std::min(longest, text.size()); ++length) {
    if (leading_white_space(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t leading_white_space(std::string_view text) {
  if (text.empty()) return 0;
  const DecodedCharacter first = decode_utf8_at(text, 0);
  return first.valid && is_white_space(first.code_point) ? first.length : 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t length = leading_white_space(text)) text.remove_prefix(length);
  while (std::size_t length = trailing_white_space(text)) text.remove_suffix(length);
  return text;
}

bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

std::string_view trim_ascii_white_space(std::string_view text) {
  constexpr std::string_view ascii_space = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(ascii_space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(ascii_space) - first + 1);
}

}  // namespace vantrel::text
