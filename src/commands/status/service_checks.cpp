/*
 * Turns the account, organisation and project lookups into status lines, giving a failed lookup a
 * text of its own. The account check has two halves: settle_account puts a token on the client or
 * settles the line early, then user_check asks who the token belongs to. The overview runs them
 * separately so that the organisation and project requests can start between them, once the token
 * is in place.
 */
#include "commands/status/service_checks.hpp"

#include <fmt/format.h>

#include <exception>
#include <string_view>

#include "errors/app_error.hpp"
#include "services/client/service_failure.hpp"

namespace vantrel::commands::status {
namespace {

using services::TokenRefreshResult;

AccountState stored_sign_in(const AccountProbes& account) {
  std::optional<TokenRefreshResult> token;
  try {
    token = account.valid_token();
  } catch (const std::exception&) {
    return {StatusCheck{CheckState::Error, "keychain error"}};
  }
  // The optional holds a value here, since a throwing lookup has already returned.
  switch (token->kind()) {
    case TokenRefreshResult::Kind::Success:
      account.use_token(token->token());
      // An empty state means the line is still open: user_check must ask the service.
      return {};
    case TokenRefreshResult::Kind::NoRefreshToken:
      return {StatusCheck{CheckState::Inactive, "not logged in"}};
    case TokenRefreshResult::Kind::AuthError:
      return {StatusCheck{CheckState::Warning, "session expired"}};
    case TokenRefreshResult::Kind::ConnectionError:
      break;
  }
  return {StatusCheck{CheckState::Error, fmt::format("cannot connect: {}", token->message())}};
}

}  // namespace

AccountState settle_account(const AccountProbes& account) {
  // An environment token wins, and the stored sign-in is then not consulted; from_env marks the
  // line with "(env)".
  if (std::optional<std::string> token = account.env_token()) {
    account.use_token(*token);
    return {.settled = std::nullopt, .from_env = true};
  }
  return stored_sign_in(account);
}

StatusCheck user_check(const AccountState& state, const AccountProbes& account) {
  if (state.settled) return *state.settled;
  const std::string_view suffix = state.from_env ? " (env)" : "";
  try {
    return {CheckState::Ok, fmt::format("{}{}", account.current_user().email, suffix)};
  } catch (const AppError& error) {
    // A rejected token is tested first, so it reads as a sign-in problem; what is neither that nor
    // a connection problem keeps its own message.
    if (services::rejects_token(error)) {
      return {CheckState::Warning, state.from_env ? "invalid token (env)" : "session expired"};
    }
    if (std::optional<std::string> reason = services::connection_problem(error)) {
      return {CheckState::Error, fmt::format("cannot connect: {}", *reason)};
    }
    return {CheckState::Warning, error.message()};
  } catch (const std::exception& error) {
    return {CheckState::Warning, error.what()};
  }
}

StatusCheck auth_check(const AccountProbes& account) {
  return user_check(settle_account(account), account);
}

StatusCheck org_check(const std::function<std::vector<types::api::Organization>()>& list_organizations) {
  std::vector<types::api::Organization> organizations;
  try {
    organizations = list_organizations();
  } catch (const std::exception&) {
    // "-" marks a failed request, "none" an empty list.
    return {CheckState::Inactive, "-"};
  }
  if (organizations.empty()) return {CheckState::Inactive, "none"};
  if (organizations.size() == 1) return {CheckState::Ok, organizations.front().slug};
  // With three organisations and "acme" first, this gives "acme (3 orgs)".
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
  // Reached when unmatched, matched without a project, or failed. next_step_hints searches this
  // text for "not linked".
  return {CheckState::Warning, fmt::format("{} (not linked)", detected->project)};
}

}  // namespace vantrel::commands::status
