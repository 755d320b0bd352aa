/*
 * Validates, lower-cases and trims UTF-8 text, with utf8proc decoding and supplying case and
 * category data. Validation walks the bytes itself without utf8proc. Lower-casing of non-ASCII
 * text first decodes everything into code points, because the sigma rule looks at neighbours on
 * both sides. Bytes that do not decode travel as negative values and are written back unchanged,
 * so malformed input does not make lower-casing fail.
 */
#include "lsp/index/utf8.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace vantrel::lsp {

namespace {

// Length of the sequence a lead byte starts, or 0 for a byte that cannot lead.
int sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms of ASCII; leads above F4
  // would exceed U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The second byte's range depends on the lead byte: it rules out overlong forms (E0, F0),
// surrogates (ED) and code points above U+10FFFF (F4).
bool second_byte_fits(unsigned char lead, unsigned char second) {
  // For example, E0 9F BF would spell U+07FF, which fits in two bytes, and ED A0 80 would spell
  // the surrogate U+D800.
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
  }
}

std::vector<utf8proc_int32_t> decode_code_points(std::string_view text) {
  std::vector<utf8proc_int32_t> code_points;
  // Each code point uses at least one byte, so the byte count is an upper bound.
  code_points.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t code_point = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &code_point);
    if (used <= 0) {
      // Not UTF-8: keep the byte as it is, marked by a negative value.
      code_point = -static_cast<utf8proc_int32_t>(*bytes) - 1;
      // Advancing by one byte guarantees progress and lets decoding pick up again at the next
      // byte.
      used = 1;
    }
    code_points.push_back(code_point);
    bytes += used;
    remaining -= used;
  }
  return code_points;
}

bool is_cased_letter(utf8proc_int32_t code_point) {
  // Titlecase letters such as U+01C5 have a category of their own and count as cased too. The sign
  // test keeps marked raw bytes away from the utf8proc lookups.
  return code_point >= 0 && (utf8proc_islower(code_point) || utf8proc_isupper(code_point) ||
                             utf8proc_category(code_point) == UTF8PROC_CATEGORY_LT);
}

bool is_case_ignorable(utf8proc_int32_t code_point) {
  if (code_point < 0) return false;
  switch (utf8proc_category(code_point)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return code_point == '\'' || code_point == 0x2019 || code_point == 0x00B7 ||
             code_point == ':' || code_point == '.';
  }
}

// Unicode's Final_Sigma context: a cased letter before (skipping case-ignorable ones) and
// none after.
bool ends_word(const std::vector<utf8proc_int32_t>& code_points, std::size_t index) {
  bool cased_before = false;
  // The condition decrements before the body runs, so the search starts at index - 1 and does not
  // run at all for index 0.
  for (std::size_t i = index; i-- > 0;) {
    if (is_case_ignorable(code_points[i])) continue;
    cased_before = is_cased_letter(code_points[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = index + 1; i < code_points.size(); ++i) {
    if (is_case_ignorable(code_points[i])) continue;
    return !is_cased_letter(code_points[i]);
  }
  return true;
}

void append_code_point(std::string& out, utf8proc_int32_t code_point) {
  if (code_point < 0) {
    // Undoes the marking of decode_code_points: byte 0xFF was kept as -256, and -(-256 + 1) is 255
    // again.
    out.push_back(static_cast<char>(-(code_point + 1)));
    return;
  }
  utf8proc_uint8_t buffer[4];
  utf8proc_ssize_t length = utf8proc_encode_char(code_point, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

bool is_white_space(utf8proc_int32_t code_point) {
  switch (code_point) {
    case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return (code_point >= 0x0009 && code_point <= 0x000D) || code_point == 0x0020 ||
             (code_point >= 0x2000 && code_point <= 0x200A);
  }
}

// The code point that starts at `offset`, with its length; -1 for a byte that starts none.
std::pair<utf8proc_int32_t, std::size_t> code_point_at(std::string_view text, std::size_t offset) {
  utf8proc_int32_t code_point = -1;
  utf8proc_ssize_t used =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + offset,
                       static_cast<utf8proc_ssize_t>(text.size() - offset), &code_point);
  // Length 1 keeps a caller moving past a bad byte, and -1 is not white space, so trimming stops
  // there.
  if (used <= 0) return {-1, 1};
  return {code_point, static_cast<std::size_t>(used)};
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [code_point, length] = code_point_at(text, begin);
    if (!is_white_space(code_point)) break;
    begin += length;
  }
  // Walk back to the start of each code point before testing it.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [code_point, length] = code_point_at(text, start);
    // The sequence must end exactly at `end`. With a space followed by a stray 0x80, the walk back
    // lands on the space, whose length 1 falls short of `end`, so both bytes are kept.
    if (start + length != end || !is_white_space(code_point)) break;
    end = start;
  }
  // The result is a view into the caller's text and is valid only as long as that text. All-white
  // input leaves begin equal to end and gives an empty view.
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int length = sequence_length(lead);
    // The length check must come before bytes[i + 1] is read, or a sequence cut off at the end
    // would be read past the text.
    if (length == 0 || size - i < static_cast<std::size_t>(length)) return false;
    if (!second_byte_fits(lead, bytes[i + 1])) return false;
    for (int k = 2; k < length; ++k) {
      if (!is_continuation(bytes[i + k])) return false;
    }
    i += static_cast<std::size_t>(length);
  }
  return true;
}

std::string to_lower_full(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  out.reserve(text.size());
  if (ascii) {
    // Pure ASCII needs no decoding: "A" is 65, and 65 + 32 is 97, "a".
    for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return out;
  }
  std::vector<utf8proc_int32_t> code_points = decode_code_points(text);
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    utf8proc_int32_t code_point = code_points[i];
    if (code_point == 0x0130) {
      append_code_point(out, 'i');
      append_code_point(out, 0x0307);
    } else if (code_point == 0x03A3) {
      // In "ΣΑΣ" the first sigma has no cased letter before it and becomes U+03C3; the last has
      // one before and none after and becomes U+03C2. The context is read from the original code
      // points, not from the output.
      append_code_point(out, ends_word(code_points, i) ? 0x03C2 : 0x03C3);
    } else {
      // Marked raw bytes skip the case mapping, and append_code_point restores them.
      append_code_point(out, code_point < 0 ? code_point : utf8proc_tolower(code_point));
    }
  }
  return out;
}

}  // namespace vantrel::lsp
