/*
 * Answers the project subcommands without reading their arguments or the context, which is why the
 * parameters are unnamed. create, update and delete throw a not-implemented error whose message
 * names another way to do the job.
 */
#include "commands/project.hpp"

#include "commands/not_built.hpp"
#include "errors/app_error.hpp"

namespace vantrel::commands::project {

void run_create(const cli::ProjectCreate&, CommandContext&) {
  throw AppError::not_implemented(
      "vantrel project create is not available yet — run `vantrel code` in a repo to register it, or create "
      "projects in the dashboard");
}

// list and info pass just their command name to the shared helper, which supplies the answer.
void run_list(const cli::ProjectList&, CommandContext&) { fail_not_built("vantrel project list"); }

void run_info(const cli::ProjectInfo&, CommandContext&) { fail_not_built("vantrel project info"); }

void run_update(const cli::ProjectUpdate&, CommandContext&) {
  throw AppError::not_implemented("vantrel project update is not available yet — manage projects in the dashboard");
}

void run_delete(const cli::ProjectDelete&, CommandContext&) {
  throw AppError::not_implemented("vantrel project delete is not available yet — manage projects in the dashboard");
}

}  // namespace vantrel::commands::project
