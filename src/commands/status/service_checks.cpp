#include "commands/status/service_checks.hpp"

#include <fmt/format.h>

#include <exception>

namespace vantrel::commands::status {
namespace {

using services::TokenRefreshResult;

// The user's e-mail address, or none when the service does not give the user.
std::optional<std::string> current_email(const AccountProbes& account, const std::string& token) {
  try {
    account.use_token(token);
    return account.current_user().email;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

StatusCheck env_token_check(const AccountProbes& account, const std::string& token) {
  if (std::optional<std::string> email = current_email(account, token)) {
    return {CheckState::Ok, fmt::format("{} (env)", *email)};
  }
  return {CheckState::Warning, "invalid token (env)"};
}

StatusCheck stored_sign_in_check(const AccountProbes& account, const TokenRefreshResult& token) {
  switch (token.kind()) {
    case TokenRefreshResult::Kind::Success:
      if (std::optional<std::string> email = current_email(account, token.token())) return {CheckState::Ok, *email};
      return {CheckState::Warning, "session expired"};
    case TokenRefreshResult::Kind::NoRefreshToken:
      return {CheckState::Inactive, "not logged in"};
    case TokenRefreshResult::Kind::AuthError:
      return {CheckState::Warning, "session expired"};
    case TokenRefreshResult::Kind::ConnectionError:
      break;
  }
  return {CheckState::Error, fmt::format("cannot connect: {}", token.message())};
}

}  // namespace

StatusCheck auth_check(const AccountProbes& account) {
  if (std::optional<std::string> token = account.env_token()) return env_token_check(account, *token);
  std::optional<TokenRefreshResult> token;
  try {
    token = account.valid_token();
  } catch (const std::exception&) {
    return {CheckState::Error, "keychain error"};
  }
  return stored_sign_in_check(account, *token);
}

StatusCheck org_check(const std::function<std::vector<types::api::Organization>()>& list_organizations) {
  std::vector<types::api::Organization> organizations;
  try {
    organizations = list_organizations();
  } catch (const std::exception&) {
    return {CheckState::Inactive, "-"};
  }
  if (organizations.empty()) return {CheckState::Inactive, "none"};
  if (organizations.size() == 1) return {CheckState::Ok, organizations.front().slug};
  return {CheckState::Ok, fmt::format("{} ({} orgs)", organizations.front().slug, organizations.size())};
}

StatusCheck project_check(const ProjectProbes& probes) {
  std::optional<services::DetectedProject> detected;
  try {
    detected = probes.detect_project();
  } catch (const std::exception&) {
    return {CheckState::Warning, "git detection failed"};
  }
  if (!detected) return {CheckState::Inactive, "not in git repo"};
  try {
    const types::api::ProjectResolution resolution =
        probes.resolve_project(fmt::format("{}/{}", detected->org, detected->project));
    if (resolution.matched && resolution.project) return {CheckState::Ok, resolution.project->slug};
  } catch (const std::exception&) {
    // An unanswered resolution reads like an unmatched one.
  }
  return {CheckState::Warning, fmt::format("{} (not linked)", detected->project)};
}

}  // namespace vantrel::commands::status
