#pragma once

// Reading of the command line's unsigned integers: decimal digits with an optional leading "+",
// nothing else (no sign, no spaces, no "0x"), within the type's range.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vantrel::cli {

// The value, or the message that says why the text is not one.
std::variant<std::uint64_t, std::string> read_unsigned_decimal(std::string_view text, std::uint64_t max);

}  // namespace vantrel::cli
