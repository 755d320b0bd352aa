/*
 * Settles which organization, project and client a session command works with, and which session a
 * shortened id means. The client gets its token first, since the repository lookup and the
 * membership request both go through it. The repository of the current directory is preferred; the
 * membership list is requested only when that yields no organization. The resulting OrgContext
 * then supplies the client and organization id for the search by id prefix.
 */
#include "commands/sessions/common.hpp"

#include <fmt/format.h>

#include <vector>

#include "errors/app_error.hpp"
#include "services/client/project_endpoints.hpp"
#include "services/client/session_endpoints.hpp"
#include "services/project/git_detector.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "services/sign_in/onboarding.hpp"
#include "text/utf8.hpp"

namespace vantrel::commands::sessions {
namespace {

// Bounds the prefix search: a session older than these can be named only by its full id.
constexpr std::uint32_t kRecentSessions = 100;

using types::api::OrganizationSummary;
using types::api::ProjectSummary;

// Either part may be empty on its own, as in the service's answer; both are empty when the
// repository is of no use.
struct RepositoryScope {
  std::optional<OrganizationSummary> org;
  std::optional<ProjectSummary> project;
};

// What the service knows of the current directory's repository; nothing when there is no
// repository, the lookup fails or does not match, or `org` names another organisation.
RepositoryScope repository_scope(services::ApiClient& client, const std::optional<std::string>& org) {
  // Declared outside the try block so that the result outlives it. Only AppError is caught; any
  // other exception passes through.
  std::optional<services::DetectedProject> detected;
  try {
    detected = services::git_detector::detect_project();
  } catch (const AppError&) {
    return {};
  }
  if (!detected) return {};
  types::api::ProjectResolution resolution;
  // A failed lookup is not reported, because resolve_org can still turn to the memberships.
  try {
    resolution = services::resolve_project(client, fmt::format("{}/{}", detected->org, detected->project)).data;
  } catch (const AppError&) {
    return {};
  }
  if (!resolution.matched) return {};
  // With no organization asked for, the service's answer is taken as it is, even if it lacks an
  // organization.
  if (!org) return {resolution.organization, resolution.project};
  const std::optional<OrganizationSummary>& found = resolution.organization;
  // When another organization was asked for, the project is dropped along with the repository's
  // organization, so it is not paired with the one requested.
  if (found && (found->slug == *org || found->id == *org)) return {resolution.organization, resolution.project};
  return {};
}

OrganizationSummary organization_from_memberships(services::ApiClient& client, const std::optional<std::string>& org) {
  const std::vector<types::api::Organization> memberships = services::list_organizations(client);
  auto summary = [](const types::api::Organization& o) { return OrganizationSummary{o.id, o.name, o.slug}; };
  if (org) {
    for (const types::api::Organization& membership : memberships) {
      // Both the slug and the id of a membership are tested before the next one, and the first hit
      // in list order wins.
      if (membership.slug == *org || membership.id == *org) return summary(membership);
    }
    throw AppError::organization_not_found(*org);
  }
  if (memberships.size() == 1) return summary(memberships.front());
  if (memberships.empty()) {
    throw AppError::other(
        "You are not a member of any organization.\n\nCreate one at the dashboard or ask your team for an invite.");
  }
  // The views borrow from `memberships`, which lives until the message has been formatted.
  std::vector<std::string_view> slugs;
  for (const types::api::Organization& membership : memberships) slugs.push_back(membership.slug);
  throw AppError::invalid_input(fmt::format(
      "Multiple organizations found: {}.\n\nRun this inside a registered project repo, or pass --org <slug>.",
      fmt::join(slugs, ", ")));
}

}  // namespace

OrgContext resolve_org(CommandContext& context, const std::optional<std::string>& org, bool all_projects) {
  // Declared before the block because the client has to survive the connection that created it.
  std::shared_ptr<services::ApiClient> client;
  {
    // The manager lives only for the sign-in: the client holds it weakly, so once it is gone a
    // 401 is answered with an error rather than a refresh.
    ServiceConnection service = context.connect();
    client = service.client;
    client->set_token(services::onboarding::ensure_authenticated(*service.auth, context.terminal));
  }
  RepositoryScope scope = repository_scope(*client, org);
  OrgContext result{.org = {}, .project = std::move(scope.project), .api = client};
  result.org = scope.org ? std::move(*scope.org) : organization_from_memberships(*client, org);
  // Only the project is cleared: the organization found through the repository still applies.
  if (all_projects) result.project.reset();
  return result;
}

std::string resolve_service_session_id(const OrgContext& scope, std::string_view typed) {
  // A 36-character UUID is passed on unchecked, while an 8-character short id goes through the
  // search below.
  if (typed.size() >= kFullIdBytes) return std::string(typed);
  const types::api::SessionListResponse recent = services::list_sessions(*scope.api, scope.org.id, kRecentSessions);
  std::vector<const std::string*> matches;
  for (const types::api::SessionRow& row : recent.data) {
    // Stores pointers into `recent.data`, so `recent` must stay alive until the match is copied
    // out. An empty `typed` is a prefix of every id and therefore matches all rows.
    if (row.id.starts_with(typed)) matches.push_back(&row.id);
  }
  if (matches.size() == 1) return *matches.front();
  if (matches.empty()) {
    throw AppError::other(fmt::format(
        "No recent session matches '{}'.\n\nRun `vantrel sessions list` to find one, or pass the full session id.",
        typed));
  }
  throw AppError::other(
      fmt::format("Session id prefix '{}' is ambiguous ({} matches). Add more characters or pass the full id.", typed,
                  matches.size()));
}

std::string short_id(std::string_view id) {
  return std::string(text::first_characters(id, kShortIdCharacters));
}

}  // namespace vantrel::commands::sessions
