#pragma once

#include <string>
#include <string_view>

namespace vantrel::text {

// How debug_quoted writes the NUL character.
enum class NulEscape {
  braced_hex,  // "\u{0}", like every other control character
  short_form,  // "\0"
};

// The text as a quoted literal with quotes, backslashes and control characters escaped
// ("a\"b\n", other controls and DEL as "\u{1b}"), so that a diagnostic stays on one line.
std::string debug_quoted(std::string_view text, NulEscape nul = NulEscape::braced_hex);

}  // namespace vantrel::text
