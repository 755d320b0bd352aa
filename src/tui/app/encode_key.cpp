/*
 * Turns a key event into the byte string a terminal program expects to read for it. key_bytes
 * normally returns the bytes that arrived with the key and otherwise hands over to encode_key,
 * which picks a form by key code. Cursor, editing and function keys carry their modifiers as a
 * number inside the sequence, while characters and the single-byte keys show Alt as a leading ESC.
 * No state is kept between calls; the terminal mode comes in with each one.
 */
#include "tui/app/encode_key.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "text/decimal.hpp"
#include "text/utf8.hpp"

namespace vantrel::tui {

namespace {

using toolkit::KeyCode;

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Control 4; 1 means none.
unsigned modifier_parameter(toolkit::KeyModifiers modifiers) {
  unsigned value = 1;
  if (modifiers & toolkit::shift) value += 1;
  if (modifiers & toolkit::alt) value += 2;
  if (modifiers & toolkit::control) value += 4;
  return value;
}

// A key of the "CSI letter" family (cursor keys, Home, End, F1–F4).
std::string letter_key(char letter, toolkit::KeyModifiers modifiers, bool ss3_when_plain) {
  const unsigned parameter = modifier_parameter(modifiers);
  std::string out;
  if (parameter == 1) {
    // SS3 is chosen only without modifiers. Shift+Control+Left gives 1 + 1 + 4 = 6 and so ESC
    // [1;6D, whatever the mode.
    out = ss3_when_plain ? "\x1bO" : "\x1b[";
    out.push_back(letter);
    return out;
  }
  out = "\x1b[1;";
  text::append_decimal(out, parameter);
  out.push_back(letter);
  return out;
}

// A key of the "CSI number ~" family (editing keys, F5 and above).
std::string tilde_key(unsigned number, toolkit::KeyModifiers modifiers) {
  std::string out = "\x1b[";
  text::append_decimal(out, number);
  const unsigned parameter = modifier_parameter(modifiers);
  if (parameter != 1) {
    out.push_back(';');
    text::append_decimal(out, parameter);
  }
  out.push_back('~');
  return out;
}

std::string function_key(std::uint8_t n, toolkit::KeyModifiers modifiers) {
  if (n >= 1 && n <= 4) return letter_key(static_cast<char>('P' + n - 1), modifiers, true);
  // Indexed from F5, with gaps in the numbering: F5 is 15, F6 is 17 and F12 is numbers[7], 24. The
  // range check must stay ahead of the lookup; F0 and anything above F20 yield no bytes.
  static constexpr std::array<unsigned, 16> numbers{15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  if (n < 5 || n > 20) return {};
  return tilde_key(numbers[n - 5], modifiers);
}

// The byte Control turns a character into, as terminals send it; none when it has none.
std::optional<char> control_byte(char32_t c) {
  if (c >= U'a' && c <= U'z') return static_cast<char>(c - U'a' + 1);
  if (c >= U'@' && c <= U'_') return static_cast<char>(c & 0x1F);  // @ A–Z [ \ ] ^ _
  switch (c) {
    case U' ':
    case U'2':
      return '\0';
    case U'3':
    case U'4':
    case U'5':
    case U'6':
    case U'7':
      // The digits run on from ESC: 3 gives 1B, 4 gives 1C and 7 gives 1F.
      return static_cast<char>(0x1B + (c - U'3'));
    case U'?':
    case U'8':
      return '\x7f';
    case U'/':
      return '\x1f';
    default:
      return std::nullopt;
  }
}

// Alt: an ESC before the key's own bytes.
std::string with_alt(toolkit::KeyModifiers modifiers, std::string bytes) {
  // An empty string stays empty, so a key without an encoding does not turn into a lone ESC.
  if ((modifiers & toolkit::alt) && !bytes.empty()) bytes.insert(bytes.begin(), '\x1b');
  return bytes;
}

}  // namespace

std::string encode_key(const toolkit::KeyEvent& key, KeyModes modes) {
  const toolkit::KeyModifiers m = key.modifiers;
  switch (key.code) {
    case KeyCode::Backspace:
      return with_alt(m, (m & toolkit::control) ? "\x08" : "\x7f");
    case KeyCode::Enter:
      return with_alt(m, "\r");
    case KeyCode::Tab:
      return with_alt(m, "\t");
    case KeyCode::BackTab:
      return with_alt(m, "\x1b[Z");
    case KeyCode::Esc:
      return with_alt(m, "\x1b");
    case KeyCode::Up:
      return letter_key('A', m, modes.application_cursor);
    case KeyCode::Down:
      return letter_key('B', m, modes.application_cursor);
    case KeyCode::Right:
      return letter_key('C', m, modes.application_cursor);
    case KeyCode::Left:
      return letter_key('D', m, modes.application_cursor);
    case KeyCode::Home:
      return letter_key('H', m, modes.application_cursor);
    case KeyCode::End:
      return letter_key('F', m, modes.application_cursor);
    case KeyCode::Insert:
      return tilde_key(2, m);
    case KeyCode::Delete:
      return tilde_key(3, m);
    case KeyCode::PageUp:
      return tilde_key(5, m);
    case KeyCode::PageDown:
      return tilde_key(6, m);
    case KeyCode::F:
      return function_key(key.function, m);
    case KeyCode::Char: {
      const char32_t c = key.character;
      // UTF-8 has no form for surrogates or for values above 10FFFF, so nothing is sent for them.
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
      std::string bytes;
      if (m & toolkit::control) {
        // Assigning with a count keeps a NUL: Control+Space gives a string of one 00 byte, which
        // is not empty, so the UTF-8 fallback below is skipped.
        if (const std::optional<char> byte = control_byte(c)) bytes.assign(1, *byte);
      }
      if (bytes.empty()) text::append_utf8(bytes, c);
      return with_alt(m, std::move(bytes));
    }
  }
  return {};
}

std::string key_bytes(const toolkit::KeyEvent& key, KeyModes modes) {
  const bool arrow =
      key.code == KeyCode::Up || key.code == KeyCode::Down || key.code == KeyCode::Left || key.code == KeyCode::Right;
  if (key.raw.empty() || (modes.application_cursor && arrow && key.modifiers == 0)) return encode_key(key, modes);
  return key.raw;
}

}  // namespace vantrel::tui
