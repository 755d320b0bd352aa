#pragma once
// The two ways a 64-bit float becomes text: in messages and in written JSON. Both use the shortest
// decimal digits that read back as the same double.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::json {

// Positional notation, never an exponent, with ".0" added to a whole number: 5.0, 0.001,
// 18446744073709552000.0. Not finite: "NaN", "inf", "-inf". Used in "floating point `{}`".
std::string float_message_text(double value);

// JSON number text: positional from 0.00001 up to (not including) 10^16, a whole number keeping a
// fraction (3.0); otherwise exponent notation with a lower-case e (1e16, 2.5e-7). A value that is
// not finite is written as null.
void append_float_json(std::string& out, double value);

// JSON number text in the signed-exponent form (json::FloatForm): positional from 0.0001 up to
// (not including) 10^15 with ".0" added to a whole number, else d.ddde±XX with at least two
// exponent digits (1e+16, 1e-05); at most 17 significant digits that read back as the same
// double. A value that is not finite is written as null.
void append_float_signed_exponent(std::string& out, double value);

// The correctly rounded value of unsigned decimal text (digits with an optional fraction and
// exponent, as JSON writes numbers). A value too small for a double gives zero; none when it is
// too large.
std::optional<double> decimal_value(std::string_view text);

}  // namespace vantrel::json
