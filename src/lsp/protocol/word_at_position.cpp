#include "lsp/protocol/word_at_position.hpp"

#include <utf8proc.h>

#include <vector>

#include "text/utf8.hpp"

namespace vantrel::lsp {

namespace {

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

// A Ruby method name may end in one "?" or "!" (valid?, save!): the character at `at` is such
// an ending when a word comes before it and no "=" after it ("a!=b", "x ?= y" are operators).
bool is_ruby_name_ending(const std::vector<Character>& characters, std::size_t at) {
  if (at >= characters.size() || at == 0) return false;
  utf8proc_int32_t c = characters[at].code_point;
  if (c != '?' && c != '!') return false;
  if (!is_word_character(characters[at - 1].code_point)) return false;
  return at + 1 >= characters.size() || characters[at + 1].code_point != '=';
}

}  // namespace

std::optional<std::string> word_at_position(std::string_view text, std::uint32_t line, std::uint32_t character,
                                            PositionEncoding encoding, WordStyle style) {
  std::optional<std::string_view> found = TextLines(text).line(line);
  if (!found) return std::nullopt;
  std::vector<Character> characters = characters_of(*found);
  std::size_t cursor = characters_before(*found, character, encoding);
  // Just after "valid?" the cursor is still on the name.
  if (style == WordStyle::Ruby && cursor > 0 && is_ruby_name_ending(characters, cursor - 1)) --cursor;
  std::size_t start = cursor;
  while (start > 0 && is_word_character(characters[start - 1].code_point)) --start;
  std::size_t end = cursor;
  while (end < characters.size() && is_word_character(characters[end].code_point)) ++end;
  if (start == end) return std::nullopt;
  if (style == WordStyle::Ruby && is_ruby_name_ending(characters, end)) ++end;
  std::size_t end_offset = end < characters.size() ? characters[end].offset : found->size();
  return std::string(found->substr(characters[start].offset, end_offset - characters[start].offset));
}

}  // namespace vantrel::lsp
