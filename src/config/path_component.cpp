/*
 * Reduces a name to one path component; "../../.bashrc" becomes "/../.bashrc" and then
 * "-..-.bashrc".
 */
#include "config/path_component.hpp"

#include "text/utf8.hpp"

namespace vantrel::config {
namespace {

bool separates_or_controls(unsigned char c) {
  return c == '/' || c == '\\' || c < 0x20 || c == 0x7f;
}

}  // namespace

std::string safe_path_component(std::string_view name) {
  const std::size_t first_kept = name.find_first_not_of('.');
  // A name made of dots alone, or an empty one, finds nothing to keep and ends as "unnamed".
  name.remove_prefix(first_kept == std::string_view::npos ? name.size() : first_kept);
  name = text::utf8_prefix(name, max_path_component_bytes);

  std::string component;
  component.reserve(name.size());
  for (unsigned char c : name) component += separates_or_controls(c) ? '-' : static_cast<char>(c);
  return component.empty() ? "unnamed" : component;
}

}  // namespace vantrel::config
