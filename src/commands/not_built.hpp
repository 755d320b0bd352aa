#pragma once

#include <string_view>

namespace vantrel::commands {

// For commands whose handler is not part of the program yet: fails with NotImplemented
// "{what} is not built yet", e.g. "vantrel sessions list is not built yet".
[[noreturn]] void fail_not_built(std::string_view what);

}  // namespace vantrel::commands
