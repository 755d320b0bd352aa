/*
 * Ends the three organisation commands with a not-implemented AppError: info through
 * fail_not_built, giving "vantrel org info is not built yet", update and delete with a message
 * that points to the dashboard.
 */
#include "commands/org.hpp"

#include "commands/not_built.hpp"
#include "errors/app_error.hpp"

namespace vantrel::commands::org {

void run_info(const cli::OrgInfo&, CommandContext&) { fail_not_built("vantrel org info"); }

void run_update(const cli::OrgUpdate&, CommandContext&) {
  throw AppError::not_implemented("vantrel org update is not available yet — manage organizations in the dashboard");
}

void run_delete(const cli::OrgDelete&, CommandContext&) {
  throw AppError::not_implemented("vantrel org delete is not available yet — manage organizations in the dashboard");
}

}  // namespace vantrel::commands::org
