#include "tui/app/encode_key.hpp"

#include <array>
#include <string_view>

#include "text/utf8.hpp"

namespace vantrel::tui {

namespace {

std::string function_key(std::uint8_t n) {
  static constexpr std::array<std::string_view, 12> keys{"\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",
                                                         "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~",
                                                         "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~"};
  if (n == 0 || n > keys.size()) return {};
  return std::string(keys[n - 1]);
}

}  // namespace

std::string encode_key(const toolkit::KeyEvent& key) {
  using toolkit::KeyCode;
  switch (key.code) {
    case KeyCode::Backspace:
      return "\x7f";
    case KeyCode::Enter:
      return (key.modifiers & toolkit::alt) ? "\x1b\r" : "\r";
    case KeyCode::Left:
      return "\x1b[D";
    case KeyCode::Right:
      return "\x1b[C";
    case KeyCode::Up:
      return "\x1b[A";
    case KeyCode::Down:
      return "\x1b[B";
    case KeyCode::Home:
      return "\x1b[H";
    case KeyCode::End:
      return "\x1b[F";
    case KeyCode::PageUp:
      return "\x1b[5~";
    case KeyCode::PageDown:
      return "\x1b[6~";
    case KeyCode::Tab:
      return "\t";
    case KeyCode::BackTab:
      return "\x1b[Z";
    case KeyCode::Delete:
      return "\x1b[3~";
    case KeyCode::Insert:
      return "\x1b[2~";
    case KeyCode::F:
      return function_key(key.function);
    case KeyCode::Esc:
      return "\x1b";
    case KeyCode::Char: {
      if (key.character > 0x10FFFF || (key.character >= 0xD800 && key.character <= 0xDFFF)) return {};
      if (key.modifiers & toolkit::control) return std::string(1, static_cast<char>(key.character & 0x1F));
      std::string out;
      if (key.modifiers & toolkit::alt) out += '\x1b';
      text::append_utf8(out, key.character);
      return out;
    }
  }
  return {};
}

}  // namespace vantrel::tui
