/*
 * Turns the text of a number into a double. One leading sign is taken off first, then the rest is
 * tried as a word for infinity or not-a-number, then as a decimal that is checked and rewritten
 * before conversion. The sign goes back on at the end, while text matching neither form gives 0.0
 * at once.
 */
#include "json/string_or_float.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "json/float_text.hpp"
#include "text/case.hpp"

namespace vantrel::json {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Decimal text without its sign: digits with an optional point (a digit on at least one side)
// and an optional exponent. Gives the text rewritten as "I.FeE" for the converter, or nothing.
std::optional<std::string> normalised_decimal(std::string_view text) {
  std::size_t i = 0;
  std::string integer_digits, fraction_digits;
  while (i < text.size() && is_digit(text[i])) integer_digits += text[i++];
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) fraction_digits += text[i++];
  }
  // Empty text and a lone point end here, as does a bare sign once the caller has removed it.
  if (integer_digits.empty() && fraction_digits.empty()) return std::nullopt;
  std::string exponent;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent += text[i++];
    std::size_t digits_start = i;
    while (i < text.size() && is_digit(text[i])) exponent += text[i++];
    // An exponent mark needs a digit after it, so "1e" and "1e+" are refused.
    if (i == digits_start) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // A missing side becomes 0: ".5" gives "0.5" and "12e+3" gives "12.0e+3".
  std::string normalised =
      (integer_digits.empty() ? "0" : integer_digits) + "." + (fraction_digits.empty() ? "0" : fraction_digits);
  if (!exponent.empty()) normalised += "e" + exponent;
  return normalised;
}

}  // namespace

double spelled_number_value(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    // A second sign stays in the text, so "+-5" matches nothing below and gives 0.0.
    text.remove_prefix(1);
  }
  double value;
  if (text::equals_ignoring_ascii_case(text, "inf") || text::equals_ignoring_ascii_case(text, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (text::equals_ignoring_ascii_case(text, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (auto decimal = normalised_decimal(text)) {
    value = decimal_value(*decimal).value_or(std::numeric_limits<double>::infinity());
  } else {
    return 0.0;
  }
  return negative ? -value : value;
}

}  // namespace vantrel::json
