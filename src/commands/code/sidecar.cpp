/*
 * Flattens a sidecar invocation into the Code record: without a control command it describes a
 * launch without the TUI, otherwise a stop or status request.
 */
#include <type_traits>
#include <utility>

#include "commands/code/code_records.hpp"

namespace vantrel::commands::code {

Code code_for_sidecar(Sidecar sidecar) {
  Code code;
  code.output_format.clear();
  code.timeout = 0;
  code.launch = std::move(sidecar.launch);
  if (!sidecar.command) {
    code.no_tui = true;
    return code;
  }
  std::visit(
      [&code](const auto& control) {
        using Control = std::decay_t<decltype(control)>;
        if constexpr (std::is_same_v<Control, SidecarStop>) {
          code.sidecar_stop = true;
          code.sidecar_all = control.all;
          code.sidecar_claude_pid = control.claude_pid;
        } else {
          // Catches every control type but SidecarStop, so a new variant alternative would be
          // treated as status.
          code.sidecar_status = true;
        }
        code.sidecar_json = control.json;
      },
      *sidecar.command);
  return code;
}

}  // namespace vantrel::commands::code
