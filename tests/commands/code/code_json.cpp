// The JSON view of the code records for the shared parse tests (program/record_json.hpp).

#include "commands/code/code.hpp"
#include "program/record_json.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

using namespace code;

Json launch_fields(const CodeLaunchArgs& record) {
  return Json{FIELD(no_auth),
              FIELD(verbose),
              FIELD(continue_session),
              FIELD(resume),
              FIELD(fork_session),
              FIELD(disable_lsp),
              FIELD(dangerously_skip_permissions),
              FIELD(chrome),
              FIELD(yes),
              FIELD(sensitive),
              FIELD(repo_id),
              FIELD(no_title),
              FIELD(no_artifacts),
              FIELD(llm_gateway),
              FIELD(llm_gateway_port)};
}

Json control_fields(const SidecarCommands& control) {
  return std::visit(
      [](const auto& record) -> Json {
        using Control = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<Control, SidecarStop>) {
          return Json{{"stop", {FIELD(all), FIELD(claude_pid), FIELD(json)}}};
        } else {
          return Json{{"status", {FIELD(json)}}};
        }
      },
      control);
}

const bool code_fields = record_fields<Code>([](const Code& record) {
  return Json{FIELD(prompt),
              FIELD(output_format),
              FIELD(timeout),
              FIELD(quiet),
              {"launch", launch_fields(record.launch)},
              FIELD(no_tui),
              FIELD(sidecar_stop),
              FIELD(sidecar_status),
              FIELD(sidecar_json),
              FIELD(sidecar_all),
              FIELD(sidecar_claude_pid)};
});
const bool sidecar_fields = record_fields<Sidecar>([](const Sidecar& record) {
  return Json{{"command", record.command ? control_fields(*record.command) : Json(nullptr)},
              {"launch", launch_fields(record.launch)}};
});

}  // namespace
}  // namespace vantrel::commands::testing
