/*
 * Splits a text into lines and converts columns between bytes and the units a client counts.
 * client_column goes from bytes to client units, characters_before from client units to a number
 * of characters; outside their shortcuts both walk the line with text::decode_utf8_at and weigh
 * each character by units_of. The caller has to pass the encoding agreed with the client, as a
 * wrong one still yields a plausible column.
 */
#include "lsp/protocol/position_encoding.hpp"

#include <algorithm>
#include <cstring>

#include "text/utf8.hpp"

namespace vantrel::lsp {

namespace {

// What one character counts for in the encoding.
std::uint32_t units_of(const text::DecodedCharacter& c, PositionEncoding encoding) {
  if (encoding == PositionEncoding::Utf8) return static_cast<std::uint32_t>(c.length);
  // UTF-16 writes code points above U+FFFF as a surrogate pair: U+1F600 counts 2, U+00E9 counts 1.
  return c.code_point > 0xFFFF ? 2 : 1;
}

bool is_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

PositionEncoding choose_position_encoding(const std::vector<std::string>& offered) {
  bool utf8 = std::find(offered.begin(), offered.end(), "utf-8") != offered.end();
  return utf8 ? PositionEncoding::Utf8 : PositionEncoding::Utf16;
}

std::string_view position_encoding_name(PositionEncoding encoding) {
  return encoding == PositionEncoding::Utf8 ? "utf-8" : "utf-16";
}

TextLines::TextLines(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const void* newline = std::memchr(text.data() + start, '\n', text.size() - start);
    if (newline == nullptr) {
      // No "\n" ends this line, so a "\r" at its end stays part of it.
      lines_.push_back(text.substr(start));
      break;
    }
    std::size_t end = static_cast<std::size_t>(static_cast<const char*>(newline) - text.data());
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines_.push_back(line);
    start = end + 1;
  }
}

std::optional<std::string_view> TextLines::line(std::size_t index) const {
  if (index >= lines_.size()) return std::nullopt;
  return lines_[index];
}

std::uint32_t client_column(std::string_view line, std::uint32_t column, PositionEncoding encoding) {
  if (encoding == PositionEncoding::Utf8) return column;
  std::size_t within = std::min<std::size_t>(column, line.size());
  // Column 7 in a line of 5 bytes starts with 2 units here.
  std::uint64_t units = column - within;  // past the end of the line
  std::string_view before = line.substr(0, within);
  // An ASCII byte is one unit, so the byte column already is the answer, overshoot included.
  if (is_ascii(before)) return column;
  for (std::size_t at = 0; at < before.size();) {
    const text::DecodedCharacter c = text::decode_utf8_at(before, at);
    units += units_of(c, encoding);
    at += c.length;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(units, UINT32_MAX));
}

std::size_t characters_before(std::string_view line, std::uint32_t character, PositionEncoding encoding) {
  if (character == 0) return 0;
  std::uint64_t units = 0;
  std::size_t count = 0;
  for (std::size_t at = 0; at < line.size();) {
    const text::DecodedCharacter c = text::decode_utf8_at(line, at);
    units += units_of(c, encoding);
    at += c.length;
    ++count;
    // Tested after counting: with U+1F600 first, column 1 falls inside the pair and gives 1
    // character.
    if (units >= character) break;
  }
  return count;
}

}  // namespace vantrel::lsp
