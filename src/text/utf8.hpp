#pragma once
// UTF-8 validity, lossy decoding and encoding. Well-formed means no overlong forms, no encoded
// surrogates, nothing above U+10FFFF and no truncated sequence.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::text {

// Whether `bytes` is well-formed UTF-8. Fast on ASCII (eight bytes at a time): the JSON reader
// checks every string it reads from raw bytes with it.
bool is_valid_utf8(std::string_view bytes);

// The bytes with every invalid sequence replaced by U+FFFD, one replacement per maximal invalid
// part (the longest prefix of a sequence that could still have become well-formed).
std::string decode_utf8_lossy(std::string_view bytes);

// One character of a text: its code point and how many bytes it takes. A byte that starts no
// well-formed sequence reads as U+FFFD of length 1.
struct DecodedCharacter {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
DecodedCharacter decode_utf8_at(std::string_view text, std::size_t at);

// Appends the UTF-8 encoding of a code point (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t code_point);

// The longest prefix of `text` of at most `max_bytes` bytes that does not split a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Characters counted by the bytes that begin one: every byte other than 10xxxxxx. A well-formed
// text has as many as code points.
std::size_t character_count(std::string_view text);
// The first `count` characters of a text (all of it when it has fewer), counted the same way.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace vantrel::text
