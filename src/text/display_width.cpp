/*
 * Adds up terminal columns character by character, taking ASCII bytes directly and decoding the
 * rest before asking utf8proc.
 */
#include "text/display_width.hpp"

#include <utf8proc.h>

#include "text/utf8.hpp"

namespace vantrel::text {

int char_width(char32_t code_point) {
  // Covers the C0 controls, DEL and the C1 controls, so a tab or newline adds no columns.
  if (code_point < 0x20 || (code_point >= 0x7f && code_point < 0xa0)) return 0;
  if (code_point < 0x7f) return 1;
  if (code_point > 0x10ffff) return 1;
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(code_point));
  // A negative width would wrap to a huge value when display_width casts it to std::size_t.
  return width < 0 ? 0 : width;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      width += char_width(byte);
      ++at;
      continue;
    }
    const DecodedCharacter character = decode_utf8_at(text, at);
    width += static_cast<std::size_t>(char_width(character.code_point));
    at += character.length;
  }
  return width;
}

}  // namespace vantrel::text
