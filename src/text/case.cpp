/*
 * Lower-cases UTF-8 text and compares texts without regard to ASCII case. Both Unicode entry
 * points run through lower_case, which hands pure ASCII to the byte-wise path and otherwise
 * decodes the text into a vector, so that the sigma rule can look both ways from a position. Each
 * character is then mapped and appended as UTF-8, while invalid bytes are copied through. The
 * comparisons fold with ascii_lower alone, so bytes of 0x80 and above must match exactly.
 */
#include "text/case.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "text/utf8.hpp"

namespace vantrel::text {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One character of the text: a code point, or a byte that starts no well-formed sequence
// (kept as it is, and neither cased nor case-ignorable).
struct Character {
  utf8proc_int32_t code_point;
  bool valid;
  // Written back when valid is false; for a valid multi-byte character it is just the lead byte.
  char byte;
};

std::vector<Character> decode_characters(std::string_view text) {
  std::vector<Character> characters;
  characters.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const DecodedCharacter c = decode_utf8_at(text, at);
    characters.push_back({static_cast<utf8proc_int32_t>(c.code_point), c.valid, text[at]});
    at += c.length;
  }
  return characters;
}

// Cased: the upper-case, lower-case and title-case letters, and whatever else has a case
// mapping (such as the circled capitals).
bool is_cased_letter(const Character& c) {
  if (!c.valid) return false;
  switch (utf8proc_category(c.code_point)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      return utf8proc_islower(c.code_point) || utf8proc_isupper(c.code_point);
  }
}

// Case_Ignorable: marks, format characters, modifier letters and symbols, and the apostrophes,
// dots and colons that sit inside words.
bool is_case_ignorable(const Character& c) {
  if (!c.valid) return false;
  switch (c.code_point) {
    case U'\'':
    case U'.':
    case U':':
    case U'\u00B7':
    case U'\u0387':
    case U'\u05F4':
    case U'\u2018':
    case U'\u2019':
    case U'\u2024':
    case U'\u2027':
    case U'\uFE13':
    case U'\uFE52':
    case U'\uFE55':
    case U'\uFF07':
    case U'\uFF0E':
    case U'\uFF1A':
      return true;
    default:
      break;
  }
  switch (utf8proc_category(c.code_point)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return false;
  }
}

// Unicode's Final_Sigma context: a cased letter before (skipping case-ignorable ones) and
// none after.
bool ends_word(const std::vector<Character>& characters, std::size_t index) {
  bool cased_before = false;
  // The test reads the index before decrementing it, so the body starts at index - 1 and does not
  // run at all for index 0.
  for (std::size_t i = index; i-- > 0;) {
    // Tested before casedness, so a modifier letter is skipped even if it also counts as cased.
    if (is_case_ignorable(characters[i])) continue;
    cased_before = is_cased_letter(characters[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = index + 1; i < characters.size(); ++i) {
    if (is_case_ignorable(characters[i])) continue;
    return !is_cased_letter(characters[i]);
  }
  // Only ignorable characters, or none, follow. In "ΟΔΟΣ." the sigma at index 3 finds the cased Ο
  // at index 2, skips the full stop and ends here as final; a lone "Σ" has already returned false.
  return true;
}

enum class Mapping { simple, full };

std::string lower_case(std::string_view text, Mapping mapping) {
  // Neither special case below is ASCII, so both mappings agree here and no decoding is needed.
  // Empty text takes this path too.
  if (is_ascii(text)) return to_ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  const std::vector<Character> characters = decode_characters(text);
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const Character& c = characters[i];
    if (!c.valid) {
      out.push_back(c.byte);
    } else if (mapping == Mapping::full && c.code_point == 0x0130) {
      // Two bytes become three, so the output can outgrow the reserved size.
      out.append("i\xCC\x87");  // i, U+0307
    } else if (mapping == Mapping::full && c.code_point == 0x03A3) {
      append_utf8(out, ends_word(characters, i) ? U'\u03C2' : U'\u03C3');
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(c.code_point)));
    }
  }
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
  return lower_case(text, Mapping::full);
}

std::string to_lower_simple(std::string_view text) {
  return lower_case(text, Mapping::simple);
}

std::string to_ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return lower;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes its length from a alone and would read
  // past a shorter b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) {
  // The size check also keeps the subtraction from wrapping. An empty suffix matches every text.
  return text.size() >= suffix.size() && equals_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace vantrel::text
