#include "commands/code/code_run.hpp"
#include "commands/code/pre_launch.hpp"
#include "commands/code/project_registration.hpp"
#include "output/output_buffer.hpp"

namespace vantrel::commands::code {

void run_session(const CodeSessionOptions& options, LaunchSeams& seams) {
  output::OutputBuffer buffer{.level = output_level(options)};
  const PreLaunchContext ready = pre_launch_checks(options, buffer, seams);
  const ProjectRegistration registration = check_project_registration(options, ready, buffer, seams.terminal);
  (void)registration;
  seams.terminal.out(buffer.text());
  // The hand-over to the launch (service session, preparation, the agent) comes here.
  throw AppError::not_implemented("launch not built yet");
}

}  // namespace vantrel::commands::code
