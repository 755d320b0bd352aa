/*
 * Converts doubles to text for messages and JSON, and decimal text back to a double. The message
 * form and the default JSON form both split a magnitude into its shortest digits and a decimal
 * point position, then lay those out with or without an exponent. Signs, zeros and non-finite
 * values are dealt with before that split, which expects a finite, non-zero magnitude. The
 * signed-exponent form leaves its digits and layout to nlohmann::json.
 */
#include "json/float_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

namespace vantrel::json {
namespace {

// The shortest round-trip digits of a finite, non-zero magnitude, with the power of ten of the
// place just before the first digit: value = 0.DIGITS × 10^point.
struct ShortestDigits {
  std::string digits;
  int point = 0;
};

// Takes the scientific text apart: 1500 is written as 1.5e+03, which gives digits "15" and
// exponent 3, so point is 4 (0.15 × 10^4).
ShortestDigits shortest_digits(double magnitude) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));  // d[.ddd]e±XX
  std::size_t e = text.find('e');
  ShortestDigits result;
  for (char c : text.substr(0, e)) {
    if (c != '.') result.digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // std::from_chars does not accept a leading '+', so it is removed; a '-' is left for it to read.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  while (result.digits.size() > 1 && result.digits.back() == '0') result.digits.pop_back();
  result.point = exponent + 1;
  return result;
}

void append_positional(std::string& out, const ShortestDigits& d) {
  int length = static_cast<int>(d.digits.size());
  // The three cases by example: 0.001 has digits "1" and point -2, giving "0." + "00" + "1"; 1500
  // has "15" and point 4, giving "15" + "00" + ".0"; 12.5 has "125" and point 2, giving "12" + "."
  // + "5".
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= length) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - length), '0');
    out += ".0";
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.point));
  }
}

void append_exponential(std::string& out, const ShortestDigits& d) {
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  // Scientific notation has one digit before the point, hence one less than `point`: 2.5e-7 has
  // digits "25" and point -6.
  out += std::to_string(d.point - 1);
}

}  // namespace

std::optional<double> decimal_value(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // On a range error std::from_chars leaves `value` untouched, so whether the number was too large
  // or too small has to be worked out from the text.
  if (ec != std::errc::result_out_of_range) return value;
  // Beyond the double range: tell too large from too small by the power of ten of the first
  // significant digit.
  std::size_t exponent_at = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, exponent_at);
  long long exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view digits = text.substr(exponent_at + 1);
    bool minus = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    // The cap keeps a very long exponent from overflowing while leaving it far outside the double
    // range.
    for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (minus) exponent = -exponent;
  }
  std::size_t point = mantissa.find('.');
  std::size_t first_significant = mantissa.find_first_of("123456789");
  // With no digit from 1 to 9 the number is zero, whatever its exponent.
  if (first_significant == std::string_view::npos) return 0.0;
  long long integer_digits = static_cast<long long>(point == std::string_view::npos ? mantissa.size() : point);
  // Gives the power for which the mantissa reads 0.DIGITS × 10^lead: "123.4" gives 3 and "0.00123"
  // gives -2. For "1e400" the sum below is 1 + 400, too large; for "1e-400" it is 1 - 400, so zero
  // is returned.
  long long lead = (point == std::string_view::npos || first_significant < point)
                       ? integer_digits - static_cast<long long>(first_significant)
                       : -static_cast<long long>(first_significant - point - 1);
  if (lead + exponent > 0) return std::nullopt;
  return 0.0;
}

std::string float_message_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  // signbit also catches negative zero, which becomes "-0.0".
  if (std::signbit(value)) out += '-';
  if (value == 0) return out + "0.0";
  append_positional(out, shortest_digits(std::fabs(value)));
  return out;
}

void append_float_json(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  ShortestDigits d = shortest_digits(std::fabs(value));
  // `point` is one above the scientific exponent: 0.00001 has point -4 and 10^15 has point 16,
  // both positional, while 0.000001 (-5) becomes 1e-6 and 10^16 (17) becomes 1e16.
  if (d.point > -5 && d.point <= 16) {
    append_positional(out, d);
  } else {
    append_exponential(out, d);
  }
}

// Differs from append_float_json in layout as well as digits: 10^16 is 1e+16 here and 1e16 there,
// so swapping the two changes the written bytes.
void append_float_signed_exponent(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The digits are nlohmann's (Grisu2), which is what the bodies written in this form have
  // always carried; its rare longer-than-shortest digit strings are kept as they are.
  out += nlohmann::json(value).dump();
}

}  // namespace vantrel::json
