#pragma once

// The two steps that `sessions list`, `show` and `share` take before anything else: which
// organisation (and project) the command works in, and which session a short id names.
//
//   OrgContext scope = resolve_org(context, args.org, args.all_projects);
//   std::string service_session_id = resolve_service_session_id(scope, args.id);
//
// Both block on the service and print nothing; a failure is thrown as AppError for the entry to
// print.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_context.hpp"
#include "types/api/organization.hpp"
#include "types/api/project.hpp"

namespace vantrel::commands::sessions {

// Text of this many bytes or more is a full id, taken without a lookup.
constexpr std::size_t kFullIdBytes = 32;
// Ids are shown by their first characters.
constexpr std::size_t kShortIdCharacters = 8;

// The organisation, the project of the current repository (when found and wanted) and a
// signed-in client of the command. The client keeps no sign-in manager: a 401 of a later request
// ends the command instead of refreshing the token.
struct OrgContext {
  types::api::OrganizationSummary org;
  std::optional<types::api::ProjectSummary> project;
  std::shared_ptr<services::ApiClient> api;
};

// Signs in (interactively only on a terminal), then takes the organisation from the repository of
// the current directory (through the service's project lookup), else from the memberships: the
// one named by `org` (slug first, then id), or the only one. `all_projects` drops the project.
// Throws: the sign-in's error; OrganizationNotFound for an `org` that names no membership; Other
// for no membership; InvalidInput for several and nothing to choose by; the membership
// request's error. A failing repository detection or lookup only means "no repository".
OrgContext resolve_org(CommandContext& context, const std::optional<std::string>& org, bool all_projects);

// The full id of the session that `typed` names: `typed` itself when it has 32 bytes or more,
// else the one recent session (of the organisation's 100 most recent) whose id begins with it.
// Throws Other when none or several do, or the list request's error.
std::string resolve_service_session_id(const OrgContext& scope, std::string_view typed);

// The first 8 characters of an id (all of it when shorter).
std::string short_id(std::string_view id);

}  // namespace vantrel::commands::sessions
