/*
 * Chooses the organization for a playbooks command. A given value wins without any detection, even
 * when it is empty, since only an absent option leads to the git lookup.
 */
#include "commands/playbooks/common.hpp"

#include "errors/app_error.hpp"
#include "services/project/git_detector.hpp"
#include "services/sign_in/auth_manager.hpp"

namespace vantrel::commands::playbooks {

std::string organization_or_detected(const std::optional<std::string>& org) {
  if (org) return *org;
  const std::optional<services::DetectedProject> detected = services::git_detector::detect_project();
  if (!detected) throw AppError::project_not_detected();
  return detected->org;
}

}  // namespace vantrel::commands::playbooks
