#include "output/terminal_text.hpp"

namespace vantrel::output {
namespace {

std::string filtered(std::string_view text, bool keep_line_feeds) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && !(keep_line_feeds && byte == '\n')) || byte == 0x7f) continue;
    // C1 controls are U+0080..U+009F: the two bytes C2 80..C2 9F in UTF-8.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        ++i;
        continue;
      }
    }
    kept += static_cast<char>(byte);
  }
  return kept;
}

}  // namespace

std::string without_control_characters(std::string_view text) {
  return filtered(text, false);
}

std::string lines_without_control_characters(std::string_view text) {
  return filtered(text, true);
}

}  // namespace vantrel::output
