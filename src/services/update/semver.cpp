/*
 * Turns version text into numbers and identifier lists and orders two such results. The parser
 * cuts the text from the back, build metadata first, then pre-release, then the three core
 * numbers, and a failure in any helper travels up as an empty optional. The comparison walks the
 * parsed fields from the weightiest to the least and stops at the first difference.
 */
#include "services/update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace vantrel::services::update_service {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_characters(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// "0" passes and "01" does not. from_chars reports a value beyond 64 bits as an error, so
// 18446744073709551616 is refused instead of wrapping.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and empty text gives one empty part. The
// callers depend on this to refuse empty numbers and identifiers. The parts are views into the
// caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<std::vector<std::string>> identifiers(std::string_view text, bool numeric_without_leading_zero) {
  std::vector<std::string> result;
  for (std::string_view part : split(text, '.')) {
    if (!identifier_characters(part)) return std::nullopt;
    // Applies to pre-release identifiers only: "001" is refused there but accepted in build
    // metadata.
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part.front() == '0') return std::nullopt;
    result.emplace_back(part);
  }
  return result;
}

// One identifier against another: numeric ones by value and below alphanumeric ones, those in
// ASCII order.
std::strong_ordering compare_identifier(const std::string& left, const std::string& right) {
  const bool left_numeric = all_digits(left);
  const bool right_numeric = all_digits(right);
  if (left_numeric && right_numeric) {
    // Numbers without leading zeros: the longer is greater, then digit by digit.
    std::string_view a = left, b = right;
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // Comparing lengths before digits puts "9" below "10" without converting, so identifiers too
    // long for 64 bits are ordered correctly too.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (left_numeric) return std::strong_ordering::less;
  if (right_numeric) return std::strong_ordering::greater;
  return left.compare(right) <=> 0;
}

// When one list begins with the whole of the other, the longer ranks higher: "alpha" is below
// "alpha.1".
std::strong_ordering compare_lists(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(left[i], right[i]); order != 0) return order;
  }
  return left.size() <=> right.size();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // Build metadata has to be cut off first because it may contain "-": in "1.0.0+a-b" the dash
  // would otherwise start a pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to identifiers, so "1.0.0-rc-1.2" has the
  // pre-release identifiers "rc-1" and "2".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto pre_release = identifiers(text.substr(dash + 1), true);
    if (!pre_release) return std::nullopt;
    version.pre_release = std::move(*pre_release);
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_versions(const SemanticVersion& left, const SemanticVersion& right) {
  if (auto order = left.major <=> right.major; order != 0) return order;
  if (auto order = left.minor <=> right.minor; order != 0) return order;
  if (auto order = left.patch <=> right.patch; order != 0) return order;
  // This case must come before compare_lists, which ranks an empty list lowest, while 1.0.0 has to
  // rank above 1.0.0-rc.
  if (left.pre_release.empty() != right.pre_release.empty()) {
    return left.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto order = compare_lists(left.pre_release, right.pre_release); order != 0) return order;
  return compare_lists(left.build, right.build);
}

bool is_newer_version(std::string_view candidate, std::string_view running) {
  const auto newer = parse_semantic_version(candidate);
  const auto current = parse_semantic_version(running);
  return newer && current && compare_versions(*newer, *current) == std::strong_ordering::greater;
}

}  // namespace vantrel::services::update_service
