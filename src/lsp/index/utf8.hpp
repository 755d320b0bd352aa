#pragma once

#include <string>
#include <string_view>

namespace vantrel::lsp {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF and no truncated sequence.
bool is_valid_utf8(std::string_view text);

// The full Unicode lower-case mapping of well-formed UTF-8 text (invalid bytes are kept as
// they are). Besides the one-to-one mappings this covers the two context-free and contextual
// special cases of Unicode's SpecialCasing: U+0130 becomes "i" followed by U+0307, and a
// capital sigma that ends a word becomes the final sigma.
std::string to_lower_full(std::string_view text);

// `text` without the Unicode white space (White_Space property) at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace vantrel::lsp
