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

void dispatch(const commands::ProgramLine& line, const StartUpSteps& steps, commands::CommandContext& context) {
  if (!line.invocation.launches_session() && !line.invocation.runs_per_event()) steps.background_update_check();
  if (line.flags.no_color) steps.disable_colors();
  if (line.flags.plain) steps.enable_plain_output();
  steps.init_debug_log(line.flags.debug);
  context.debug = line.flags.debug;
  line.invocation.run(context);
}

}  // namespace vantrel::main
