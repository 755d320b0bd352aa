/*
 * Checks that a text consists of decimal digits before converting it, so the conversion itself can
 * fail only by overflow.
 */
#include "cli/unsigned_decimal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace vantrel::cli {

std::variant<std::uint64_t, std::string> read_unsigned_decimal(std::string_view text, std::uint64_t max,
                                                               PlusSign plus) {
  std::string_view digits = text;
  if (plus == PlusSign::Accepted && digits.starts_with('+')) digits.remove_prefix(1);
  const bool all_digits =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!all_digits) return std::string("not a whole number");

  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // On overflow from_chars leaves value at 0, which would pass the maximum, so the error is tested
  // too.
  if (error == std::errc::result_out_of_range || value > max) {
    return fmt::format("{} is not in 0..={}", text, max);
  }
  return value;
}

}  // namespace vantrel::cli
