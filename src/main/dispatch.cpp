#include "main/dispatch.hpp"

#include "output/debug_log.hpp"
#include "output/switches.hpp"
#include "services/update/update_service.hpp"

namespace vantrel::main {

StartUpSteps StartUpSteps::standard() {
  return StartUpSteps{
      .background_update_check = services::update_service::spawn_background_check,
      .disable_colors = output::disable_colors,
      .enable_plain_output = output::enable_plain_output,
      .init_debug_log = output::debug_logger::init,
  };
}

namespace {

// `code` and `sidecar` offer the update in their launch, and `update` is the user's own check and
// installation: a background installer beside it would install what the user may refuse.
bool starts_background_update(const commands::Invocation& invocation) {
  return !invocation.launches_session() && !invocation.runs_per_event() && invocation.path != "update";
}

}  // namespace

void dispatch(const commands::ProgramLine& line, const StartUpSteps& steps, commands::CommandContext& context) {
  if (line.flags.no_color) steps.disable_colors();
  if (line.flags.plain) steps.enable_plain_output();
  steps.init_debug_log(line.flags.debug);
  // After the debug log is open: the background update writes its progress there.
  if (starts_background_update(line.invocation)) steps.background_update_check();
  context.debug = line.flags.debug;
  line.invocation.run(context);
}

}  // namespace vantrel::main
