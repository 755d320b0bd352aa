#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// The text as a quoted literal with quotes, backslashes and control characters escaped
// ("a\"b\n"), so that a diagnostic stays on one log line.
std::string debug_quoted(std::string_view text);

}  // namespace vantrel
