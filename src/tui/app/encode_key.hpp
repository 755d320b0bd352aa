#pragma once
// A key as the bytes a terminal sends for it, written to the agent's terminal: cursor keys in
// their CSI form without modifier parameters, Control as the low five bits of the character,
// Alt as an ESC before it. An empty result means nothing is sent.
//
//   tui::encode_key({.code = toolkit::KeyCode::Char, .character = U'c', .modifiers = toolkit::control});  // "\x03"

#include <string>

#include "tui/toolkit/input.hpp"

namespace vantrel::tui {

// Control wins over Alt on a character (one masked byte, no ESC); Shift never changes the
// bytes; modifiers on cursor, editing and function keys are dropped; F13 and above give nothing.
std::string encode_key(const toolkit::KeyEvent& key);

}  // namespace vantrel::tui
