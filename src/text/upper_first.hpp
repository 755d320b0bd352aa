#pragma once
// Upper-casing the first character of a word, as headings made from identifiers need it
// ("error" -> "Error", "ßig" -> "SSig").

#include <string>
#include <string_view>

namespace vantrel::text {

// The full Unicode upper-case mapping of one code point: the one-to-one mapping, or the several
// characters of Unicode's unconditional SpecialCasing ("ß" -> "SS", "ŉ" -> "ʼN"). A code point
// without an upper-case form is returned as it is.
std::u32string to_upper_full(char32_t code_point);

// `word` with its first character replaced by its full upper-case mapping and the rest unchanged.
// An empty word stays empty; a word that starts with a byte that is not UTF-8 is returned as is.
std::string upper_first(std::string_view word);

}  // namespace vantrel::text
