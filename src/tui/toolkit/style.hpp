#pragma once
// Colours, text modifiers and styles of the terminal toolkit.
//
//   toolkit::Style accent{.fg = toolkit::Color::rgb(79, 195, 247), .modifiers = toolkit::bold};
//   toolkit::Style merged = base.patch(accent);   // accent's colours and modifiers over base's

#include <cstdint>
#include <optional>

namespace vantrel::tui::toolkit {

// The terminal's default colour, one of the 256 indexed colours, or a 24-bit colour.
struct Color {
  enum class Kind : std::uint8_t { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  std::uint8_t index = 0;
  std::uint8_t r = 0, g = 0, b = 0;

  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Kind::Rgb, 0, r, g, b}; }
  static constexpr Color indexed(std::uint8_t index) { return {Kind::Indexed, index, 0, 0, 0}; }
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

// Text modifiers, combined as a bit set. The interface's own drawing uses the first four; the
// others carry the agent's attributes through to the user's terminal.
using Modifiers = std::uint16_t;
inline constexpr Modifiers bold = 1;
inline constexpr Modifiers italic = 2;
inline constexpr Modifiers underlined = 4;
inline constexpr Modifiers reversed = 8;
inline constexpr Modifiers dim = 16;
inline constexpr Modifiers crossed_out = 32;
inline constexpr Modifiers blinking = 64;
inline constexpr Modifiers hidden = 128;
inline constexpr Modifiers double_underlined = 256;
inline constexpr Modifiers curly_underlined = 512;

// A style: colours that are absent inherit from what lies below; modifiers are added.
struct Style {
  std::optional<Color> fg;
  std::optional<Color> bg;
  Modifiers modifiers = 0;

  // This style with `over` laid on top.
  constexpr Style patch(const Style& over) const {
    return Style{over.fg ? over.fg : fg, over.bg ? over.bg : bg, static_cast<Modifiers>(modifiers | over.modifiers)};
  }
  friend constexpr bool operator==(const Style&, const Style&) = default;
};

}  // namespace vantrel::tui::toolkit
