/*
 * Ends update and delete by throwing a not-implemented AppError that sends the user to the
 * dashboard; neither reads its record or the context.
 */
#include "commands/org/org.hpp"

#include "errors/app_error.hpp"

namespace vantrel::commands::org {

void run_update(const OrgUpdate&, CommandContext&) {
  throw AppError::not_implemented("vantrel org update is not available yet — manage organizations in the dashboard");
}

void run_delete(const OrgDelete&, CommandContext&) {
  throw AppError::not_implemented("vantrel org delete is not available yet — manage organizations in the dashboard");
}

}  // namespace vantrel::commands::org
