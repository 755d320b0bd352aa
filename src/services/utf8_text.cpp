#include "services/utf8_text.hpp"

#include <utf8proc.h>

#include <cstdint>

namespace vantrel::services {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many bytes the character starting at `at` takes, or 0 when it is invalid. For an
// invalid one, `bad_length` is the length of its longest valid-looking prefix (at least 1),
// which is what one replacement character stands for.
size_t sequence_length(std::string_view bytes, size_t at, size_t& bad_length) {
  auto lead = static_cast<unsigned char>(bytes[at]);
  bad_length = 1;
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return 0;
    auto byte = static_cast<unsigned char>(bytes[at + i]);
    bool in_range = i == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
    if (!in_range) return 0;
    bad_length = i + 1;
  }
  return length;
}

char32_t decode_at(std::string_view text, size_t at, size_t& length) {
  utf8proc_int32_t code_point = 0;
  auto read = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                               static_cast<utf8proc_ssize_t>(text.size() - at), &code_point);
  length = read > 0 ? static_cast<size_t>(read) : 1;
  return read > 0 ? static_cast<char32_t>(code_point) : U'\uFFFD';
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void append_utf8(std::string& out, char32_t code_point) {
  utf8proc_uint8_t buffer[4];
  auto written = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code_point), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(written));
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t bad_length = 0;
  for (size_t at = 0; at < bytes.size();) {
    size_t length = sequence_length(bytes, at, bad_length);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t bad_length = 0;
  for (size_t at = 0; at < bytes.size();) {
    size_t length = sequence_length(bytes, at, bad_length);
    if (length == 0) {
      text.append(replacement_character);
      at += bad_length;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t length = 0;
    if (!is_unicode_whitespace(decode_at(text, start, length))) break;
    start += length;
  }
  size_t end = start;  // one past the last character that is not white space
  for (size_t at = start; at < text.size();) {
    size_t length = 0;
    bool space = is_unicode_whitespace(decode_at(text, at, length));
    at += length;
    if (!space) end = at;
  }
  return text.substr(start, end - start);
}

std::string to_lower_unicode(std::string_view text) {
  std::string lower;
  lower.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t length = 0;
    char32_t c = decode_at(text, at, length);
    append_utf8(lower, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    at += length;
  }
  return lower;
}

namespace {

// Case_Ignorable characters: marks, format characters, modifier letters and symbols, and the
// apostrophes and dots that sit inside words.
bool is_case_ignorable(char32_t c) {
  switch (c) {
    case U'\'': case U'.': case U':': case U'\u00B7': case U'\u0387': case U'\u05F4': case U'\u2018':
    case U'\u2019': case U'\u2024': case U'\u2027': case U'\uFE13': case U'\uFE52': case U'\uFE55':
    case U'\uFF07': case U'\uFF0E': case U'\uFF1A':
      return true;
    default:
      break;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_ME: case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return false;
  }
}

bool is_cased(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      return false;
  }
}

// Whether a cased letter comes before `characters[at]` and none after it, case-ignorable
// characters skipped on both sides: the condition under which a capital sigma ends a word.
bool ends_a_word(const std::u32string& characters, size_t at) {
  bool cased_before = false;
  for (size_t i = at; i-- > 0;) {
    if (is_case_ignorable(characters[i])) continue;
    cased_before = is_cased(characters[i]);
    break;
  }
  bool cased_after = false;
  for (size_t i = at + 1; i < characters.size(); ++i) {
    if (is_case_ignorable(characters[i])) continue;
    cased_after = is_cased(characters[i]);
    break;
  }
  return cased_before && !cased_after;
}

}  // namespace

std::string to_lower_full_unicode(std::string_view text) {
  std::u32string characters;
  for (size_t at = 0; at < text.size();) {
    size_t length = 0;
    characters.push_back(decode_at(text, at, length));
    at += length;
  }
  std::string lower;
  lower.reserve(text.size());
  for (size_t i = 0; i < characters.size(); ++i) {
    char32_t c = characters[i];
    if (c == U'\u0130') {  // capital I with dot above: "i" and a combining dot above
      append_utf8(lower, U'i');
      append_utf8(lower, U'\u0307');
    } else if (c == U'\u03A3') {
      append_utf8(lower, ends_a_word(characters, i) ? U'\u03C2' : U'\u03C3');
    } else {
      append_utf8(lower, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return lower;
}

}  // namespace vantrel::services
