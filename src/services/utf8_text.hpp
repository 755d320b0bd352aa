#pragma once

// Small UTF-8 text helpers for what other programs and files hand us: validity, lossy
// decoding, Unicode white space and lower case.

#include <string>
#include <string_view>

namespace vantrel::services {

bool is_valid_utf8(std::string_view bytes);

// The bytes with every invalid sequence replaced by U+FFFD (one per maximal invalid part).
std::string decode_utf8_lossy(std::string_view bytes);

// The text without leading and trailing Unicode white space (the White_Space property:
// ASCII space, tab, line breaks, NEL, no-break space and the other Unicode spaces).
std::string_view trim_unicode_whitespace(std::string_view text);

// Unicode simple lower case of every character; the text must be valid UTF-8.
std::string to_lower_unicode(std::string_view text);

// Unicode full lower case: the simple mapping, except that "İ" becomes "i" and a combining dot
// above, and a capital sigma that ends a word becomes "ς". The text must be valid UTF-8.
std::string to_lower_full_unicode(std::string_view text);

}  // namespace vantrel::services
