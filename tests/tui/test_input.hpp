#pragma once

// Keys as the interface receives them, and a row of a drawn buffer as text, for the interface tests.

#include <algorithm>
#include <cstdint>
#include <string>

#include "tui/toolkit/buffer.hpp"
#include "tui/toolkit/input.hpp"

namespace vantrel::tui::test {

inline toolkit::KeyEvent character(char32_t c, toolkit::KeyModifiers modifiers = 0) {
  return toolkit::KeyEvent{.code = toolkit::KeyCode::Char, .character = c, .modifiers = modifiers};
}
inline toolkit::KeyEvent key(toolkit::KeyCode code, toolkit::KeyModifiers modifiers = 0) {
  return toolkit::KeyEvent{.code = code, .modifiers = modifiers};
}
inline toolkit::KeyEvent function(std::uint8_t n, toolkit::KeyModifiers modifiers = 0) {
  return toolkit::KeyEvent{.code = toolkit::KeyCode::F, .function = n, .modifiers = modifiers};
}

// The symbols of `count` cells of `row` from column `from` (all of the row by default).
inline std::string row_text(const toolkit::Buffer& buffer, std::uint16_t row, std::uint16_t from = 0,
                            std::uint16_t count = 0xFFFF) {
  std::string text;
  const std::uint16_t end = static_cast<std::uint16_t>(std::min<std::uint32_t>(buffer.area().right(), from + count));
  for (std::uint16_t column = from; column < end; ++column) text += buffer.at(column, row).symbol;
  return text;
}

}  // namespace vantrel::tui::test
