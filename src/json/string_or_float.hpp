#pragma once
// The flexible number of money amounts and scores: the service sends them as JSON numbers or as
// strings holding a number. Reading one never fails:
//   a JSON number          → its value (integers rounded to the nearest double)
//   a string spelling one  → that value (sign, digits, fraction, exponent, inf, infinity, nan;
//                            no blanks anywhere)
//   any other string       → 0.0
//   null, booleans, arrays and objects → none
// It is written as a JSON number, or null when it holds none or a value that is not finite.

#include <optional>
#include <string_view>

namespace vantrel::json {

struct StringOrFloat : std::optional<double> {
  using std::optional<double>::optional;
};

// The number a string spells, or 0.0 when it spells none.
double spelled_number_value(std::string_view text);

}  // namespace vantrel::json
