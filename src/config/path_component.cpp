#include "config/path_component.hpp"

namespace vantrel::config {
namespace {

bool separates_or_controls(unsigned char c) { return c == '/' || c == '\\' || c < 0x20 || c == 0x7f; }

bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the longest prefix of at most `limit` bytes that ends on a character boundary.
std::size_t boundary_at_most(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && is_utf8_continuation(static_cast<unsigned char>(text[end]))) --end;
  return end;
}

}  // namespace

std::string safe_path_component(std::string_view name) {
  const std::size_t first_kept = name.find_first_not_of('.');
  name.remove_prefix(first_kept == std::string_view::npos ? name.size() : first_kept);
  name = name.substr(0, boundary_at_most(name, max_path_component_bytes));

  std::string component;
  component.reserve(name.size());
  for (unsigned char c : name) component += separates_or_controls(c) ? '-' : static_cast<char>(c);
  return component.empty() ? "unnamed" : component;
}

}  // namespace vantrel::config
