#pragma once
// A key as the bytes an xterm-like terminal (xterm, tmux, most others) sends for it, written to the
// agent's terminal, so the agent reads what it would read run alone:
// - cursor keys, Home and End: CSI A…; with modifiers CSI 1 ; m A…, m being 1 + Shift 1 + Alt 2 +
//   Control 4; without modifiers SS3 A… instead when the agent turned on application cursor keys;
// - editing keys and F5–F20: CSI n ~ (CSI n ; m ~ with modifiers); F1–F4: SS3 P…S (CSI 1 ; m P…S
//   with modifiers);
// - characters: Control as the control byte the terminal sends (a–z, @ [ \ ] ^ _ and space as the
//   low five bits, ? as DEL, / as 1F), Alt as an ESC before the rest (Control+Alt+a: ESC 01);
//   Shift is already in the character. A Control that has no byte of its own is left out.
// - Backspace 7F (Control: 08), Enter CR, Tab 09, Esc ESC, each behind an ESC with Alt.
// An empty result means nothing is sent.
//
//   tui::encode_key({.code = toolkit::KeyCode::Left, .modifiers = toolkit::control});  // "\x1b[1;5D"

#include <string>

#include "tui/toolkit/input.hpp"

namespace vantrel::tui {

// The agent's terminal modes that change what keys send.
struct KeyModes {
  bool application_cursor = false;  // DECCKM (mode 1)
};

std::string encode_key(const toolkit::KeyEvent& key, KeyModes modes = {});

// What the agent gets for a key the interface passes on: the bytes the user's terminal sent for it
// (so it reads what it would read run alone, whatever that terminal's dialect), except arrows
// without modifiers while the agent wants application cursor keys; encode_key for a key that came
// with no bytes.
std::string key_bytes(const toolkit::KeyEvent& key, KeyModes modes = {});

}  // namespace vantrel::tui
