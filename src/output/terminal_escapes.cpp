#include "output/terminal_escapes.hpp"

#include <span>

#include "output/terminal_text.hpp"
#include "text/base64.hpp"

namespace vantrel::output {
namespace {

constexpr std::string_view kEscape = "\x1b";
constexpr std::string_view kStringTerminator = "\x1b\\";

}  // namespace

std::string hyperlink(std::string_view target, std::string_view text) {
  std::string link;
  link += kEscape;
  link += "]8;;";
  link += without_control_characters(target);
  link += kStringTerminator;
  link += text;
  link += kEscape;
  link += "]8;;";
  link += kStringTerminator;
  return link;
}

std::string clipboard_request(std::string_view bytes) {
  const std::span<const unsigned char> data(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string request;
  request += kEscape;
  request += "]52;c;";
  request += text::base64_encode(data);
  request += '\a';
  return request;
}

bool copy_to_clipboard(Terminal& terminal, std::string_view bytes) {
  if (!terminal.stdout_is_terminal()) return false;
  return !terminal.out(clipboard_request(bytes));
}

}  // namespace vantrel::output
