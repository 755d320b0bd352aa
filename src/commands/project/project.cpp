/*
 * Answers three project commands by throwing a not-implemented error whose message says where to
 * do the job instead. The argument and context parameters are unnamed because nothing is read,
 * sent or changed before the throw.
 */
#include "commands/project/project.hpp"

#include "errors/app_error.hpp"

namespace vantrel::commands::project {

void run_create(const ProjectCreate&, CommandContext&) {
  throw AppError::not_implemented(
      "vantrel project create is not available yet — run `vantrel code` in a repo to register it, or create "
      "projects in the dashboard");
}

void run_update(const ProjectUpdate&, CommandContext&) {
  throw AppError::not_implemented("vantrel project update is not available yet — manage projects in the dashboard");
}

void run_delete(const ProjectDelete&, CommandContext&) {
  throw AppError::not_implemented("vantrel project delete is not available yet — manage projects in the dashboard");
}

}  // namespace vantrel::commands::project
