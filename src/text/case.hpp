#pragma once
// Lower-casing and case-insensitive comparison.

#include <string>
#include <string_view>

namespace vantrel::text {

// The full Unicode lower-case mapping of well-formed UTF-8 text (invalid bytes are kept as they
// are). Besides the one-to-one mappings this covers the context-free and contextual special
// cases of Unicode's SpecialCasing: U+0130 becomes "i" followed by U+0307, and a capital sigma
// that ends a word becomes the final sigma.
std::string to_lower(std::string_view text);

// The simple (one-to-one) Unicode lower-case mapping: like to_lower, but U+0130 becomes "i" and
// every capital sigma the medial sigma.
std::string to_lower_simple(std::string_view text);

// Only the ASCII letters A to Z lower-cased; every other byte unchanged.
std::string to_ascii_lower(std::string_view text);

// Whether the texts are equal once their ASCII letters are lower-cased.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);
bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix);

}  // namespace vantrel::text
