#pragma once

#include <string>
#include <string_view>

#include "commands/invocation.hpp"

namespace vantrel::commands {

// For commands whose handler is not part of the program yet: fails with NotImplemented
// "{what} is not built yet", e.g. "vantrel sessions list is not built yet".
[[noreturn]] void fail_not_built(std::string_view what);

// The handler of a command still to come: fails with fail_not_built(what).
template <typename Record>
struct NotBuilt {
  std::string what;
  void operator()(const Record&, CommandContext&) const { fail_not_built(what); }
};

// A handler that fails with fail_not_built(what): the default of a command still to come.
template <typename Record>
Handler<Record> not_built(std::string what) {
  return NotBuilt<Record>{std::move(what)};
}

// Whether `handler` is such a default, so that a command running another's handler (`sidecar`
// runs the launch of `code`) can name itself instead.
template <typename Record>
bool is_not_built(const Handler<Record>& handler) {
  return handler.template target<NotBuilt<Record>>() != nullptr;
}

}  // namespace vantrel::commands
