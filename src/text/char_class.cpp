/*
 * Classifies code points by their utf8proc category, with ASCII answered by plain range checks
 * before any lookup. replace_non_alphanumeric decodes a text step by step and applies
 * is_alphanumeric to each character.
 */
#include "text/char_class.hpp"

#include <utf8proc.h>

#include "text/utf8.hpp"

namespace vantrel::text {

namespace {

utf8proc_category_t category_of(char32_t code_point) {
  // Values beyond the Unicode range count as unassigned, and so as neither letter nor number,
  // before the cast to a signed type.
  if (code_point > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(code_point));
}

}  // namespace

bool is_numeric(char32_t code_point) {
  if (code_point < 0x80) return code_point >= U'0' && code_point <= U'9';
  const utf8proc_category_t category = category_of(code_point);
  return category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL || category == UTF8PROC_CATEGORY_NO;
}

bool is_alphanumeric(char32_t code_point) {
  if (code_point < 0x80) {
    return (code_point >= U'a' && code_point <= U'z') || (code_point >= U'A' && code_point <= U'Z') ||
           (code_point >= U'0' && code_point <= U'9');
  }
  switch (category_of(code_point)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return is_numeric(code_point);
  }
}

std::string replace_non_alphanumeric(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const DecodedCharacter character = decode_utf8_at(text, at);
    if (character.valid && is_alphanumeric(character.code_point)) {
      // Copies the original bytes rather than encoding the code point again.
      out.append(text.substr(at, character.length));
    } else {
      // Runs are not merged: "a, b" becomes "a--b". A multi-byte symbol shrinks to one byte, so
      // the output never exceeds the reserved size.
      out.push_back('-');
    }
    at += character.length;
  }
  return out;
}

}  // namespace vantrel::text
