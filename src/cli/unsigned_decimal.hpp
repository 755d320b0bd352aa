#pragma once

// Reading of the command line's unsigned integers: decimal digits, nothing else (no sign, no
// spaces, no "0x"), within the type's range. Only the size options accept a leading "+".

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vantrel::cli {

enum class PlusSign : bool { Refused, Accepted };

// The value, or why the text is not one: "not a whole number" or "{text} is not in 0..={max}".
std::variant<std::uint64_t, std::string> read_unsigned_decimal(std::string_view text, std::uint64_t max,
                                                               PlusSign plus = PlusSign::Refused);

}  // namespace vantrel::cli
