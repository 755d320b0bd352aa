/*
 * Builds short display strings for token counts and model identifiers. Counts are printed with one
 * decimal first and then lose a zero decimal through a text replacement; identifiers are cut after
 * their last slash and searched for known family words.
 */
#include "tui/format/display_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace vantrel::tui::format {

namespace {

void drop_zero_decimal(std::string& text, std::string_view zero_form, std::string_view plain_form) {
  for (std::size_t at = text.find(zero_form); at != std::string::npos; at = text.find(zero_form, at)) {
    // "12.0K" becomes "12K", while "12.3K" holds no ".0K" and stays as it is.
    text.replace(at, zero_form.size(), plain_form);
    at += plain_form.size();
  }
}

bool contains_ignoring_ascii_case(std::string_view text, std::string_view word) {
  const auto same = [](char a, char b) {
    // The casts matter: tolower is undefined for a negative char, which a non-ASCII byte can be.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  return std::search(text.begin(), text.end(), word.begin(), word.end(), same) != text.end();
}

}  // namespace

std::string format_token_count(std::uint64_t count) {
  if (count < 1'000) return fmt::format("{}", count);
  std::string text = count < 1'000'000 ? fmt::format("{:.1f}K", static_cast<double>(count) / 1'000.0)
                                       : fmt::format("{:.1f}M", static_cast<double>(count) / 1'000'000.0);
  drop_zero_decimal(text, ".0K", "K");
  drop_zero_decimal(text, ".0M", "M");
  return text;
}

std::string_view model_family(std::string_view identifier) {
  const std::size_t slash = identifier.rfind('/');
  const std::string_view part = slash == std::string_view::npos ? identifier : identifier.substr(slash + 1);
  for (std::string_view family : {"opus", "haiku", "sonnet"}) {
    // This view is of a literal, valid for the whole program, unlike the final return.
    if (contains_ignoring_ascii_case(part, family)) return family;
  }
  return part;
}

}  // namespace vantrel::tui::format
