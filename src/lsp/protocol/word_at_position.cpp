#include "lsp/protocol/word_at_position.hpp"

#include <utf8proc.h>

#include <vector>

#include "text/utf8.hpp"

namespace vantrel::lsp {

namespace {

std::optional<std::string_view> line_of(std::string_view text, std::uint32_t line) {
  std::size_t start = 0;
  for (std::uint32_t i = 0; i < line; ++i) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
  if (start >= text.size()) return std::nullopt;  // past the text, or after its final line feed
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) return text.substr(start);
  std::string_view found = text.substr(start, end - start);
  if (found.ends_with('\r')) found.remove_suffix(1);
  return found;
}

struct Character {
  utf8proc_int32_t code_point;
  std::size_t offset;  // of its first byte in the line
};

// The line's characters; an invalid byte stands for itself as U+FFFD.
std::vector<Character> characters_of(std::string_view line) {
  std::vector<Character> characters;
  std::size_t offset = 0;
  while (offset < line.size()) {
    const text::DecodedCharacter c = text::decode_utf8_at(line, offset);
    characters.push_back({static_cast<utf8proc_int32_t>(c.code_point), offset});
    offset += c.length;
  }
  return characters;
}

// Letters, numbers and "_". Combining marks count as letters: most of them belong to the
// letters they follow (the Alphabetic property lists them as Other_Alphabetic).
bool is_word_character(utf8proc_int32_t code_point) {
  if (code_point == '_') return true;
  switch (utf8proc_category(code_point)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// The index of the character at which the UTF-16 count reaches `character`; a count inside a
// surrogate pair places it after that character, a count past the line at its end.
std::size_t character_index(const std::vector<Character>& characters, std::uint32_t character) {
  if (character == 0) return 0;
  std::uint64_t units = 0;
  std::size_t index = 0;
  while (index < characters.size()) {
    units += characters[index].code_point > 0xFFFF ? 2 : 1;
    ++index;
    if (units >= character) break;
  }
  return index;
}

}  // namespace

std::optional<std::string> word_at_position(std::string_view text, std::uint32_t line, std::uint32_t character) {
  std::optional<std::string_view> found = line_of(text, line);
  if (!found) return std::nullopt;
  std::vector<Character> characters = characters_of(*found);
  std::size_t cursor = character_index(characters, character);
  std::size_t start = cursor;
  while (start > 0 && is_word_character(characters[start - 1].code_point)) --start;
  std::size_t end = cursor;
  while (end < characters.size() && is_word_character(characters[end].code_point)) ++end;
  if (start == end) return std::nullopt;
  std::size_t end_offset = end < characters.size() ? characters[end].offset : found->size();
  return std::string(found->substr(characters[start].offset, end_offset - characters[start].offset));
}

}  // namespace vantrel::lsp
