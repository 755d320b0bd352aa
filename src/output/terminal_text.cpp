#include "output/terminal_text.hpp"

namespace vantrel::output {
namespace {

// What stays of the C0 controls besides everything printable.
enum class KeptControls { none, line_feeds, line_feeds_and_tabs };

bool kept_control(unsigned char byte, KeptControls kept) {
  if (byte == '\n') return kept != KeptControls::none;
  if (byte == '\t') return kept == KeptControls::line_feeds_and_tabs;
  return false;
}

// The length of the bidirectional control that starts at `at`, 0 when none does. In UTF-8:
// U+061C is D8 9C; U+200E, U+200F are E2 80 8E/8F; U+202A..U+202E are E2 80 AA..AE; U+2066..U+2069
// are E2 81 A6..A9.
std::size_t bidi_control_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(at) == 0xd8 && at + 1 < text.size() && byte(at + 1) == 0x9c) return 2;
  if (byte(at) != 0xe2 || at + 2 >= text.size()) return 0;
  const unsigned char second = byte(at + 1);
  const unsigned char third = byte(at + 2);
  if (second == 0x80 && (third == 0x8e || third == 0x8f || (third >= 0xaa && third <= 0xae))) return 3;
  if (second == 0x81 && third >= 0xa6 && third <= 0xa9) return 3;
  return 0;
}

std::string filtered(std::string_view text, KeptControls kept_controls) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && !kept_control(byte, kept_controls)) || byte == 0x7f) continue;
    // C1 controls are U+0080..U+009F: the two bytes C2 80..C2 9F in UTF-8.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        ++i;
        continue;
      }
    }
    if (const std::size_t length = bidi_control_length(text, i); length > 0) {
      i += length - 1;
      continue;
    }
    kept += static_cast<char>(byte);
  }
  return kept;
}

}  // namespace

std::string without_control_characters(std::string_view text) {
  return filtered(text, KeptControls::none);
}

std::string lines_without_control_characters(std::string_view text) {
  return filtered(text, KeptControls::line_feeds);
}

std::string document_without_control_characters(std::string_view text) {
  return filtered(text, KeptControls::line_feeds_and_tabs);
}

}  // namespace vantrel::output
