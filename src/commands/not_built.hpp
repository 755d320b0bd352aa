#pragma once

#include <string>
#include <string_view>

#include "commands/invocation.hpp"

namespace vantrel::commands {

// For commands whose handler is not part of the program yet: fails with NotImplemented
// "{what} is not built yet", e.g. "vantrel sessions list is not built yet".
[[noreturn]] void fail_not_built(std::string_view what);

// A handler that fails with fail_not_built(what): the default of a command still to come.
template <typename Record>
Handler<Record> not_built(std::string what) {
  return [what = std::move(what)](const Record&, CommandContext&) { fail_not_built(what); };
}

}  // namespace vantrel::commands
