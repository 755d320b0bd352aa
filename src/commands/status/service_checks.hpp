#pragma once

// The checks of the status overview that ask the service: who is signed in, which
// organisations they belong to, and whether the repository's project is linked. Every failure
// becomes the check's state and text; nothing here throws.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/status/status_check.hpp"
#include "services/project/git_detector.hpp"
#include "services/sign_in/token_refresh_result.hpp"
#include "types/api/organization.hpp"
#include "types/api/project.hpp"
#include "types/api/sign_in.hpp"

namespace vantrel::commands::status {

// How the auth check reaches the sign-in manager and the client. Failures are thrown.
struct AccountProbes {
  std::function<std::optional<std::string>()> env_token;      // VANTREL_TOKEN
  std::function<services::TokenRefreshResult()> valid_token;  // throws when the vault is unusable
  std::function<void(const std::string& token)> use_token;    // puts the token on the client
  std::function<types::api::User()> current_user;             // GET /auth/me
};

// With VANTREL_TOKEN: Ok "{email} (env)", or Warning "invalid token (env)" when the service does
// not give the user. Otherwise from the stored sign-in: Ok "{email}", Warning "session expired"
// (refused, or the user cannot be fetched), Inactive "not logged in", Error "cannot connect: {}"
// or, when the vault cannot be used, Error "keychain error".
StatusCheck auth_check(const AccountProbes& account);

// Ok with the only organisation's slug, or "{first slug} ({n} orgs)" for several; Inactive
// "none" for none and "-" when they cannot be listed.
StatusCheck org_check(const std::function<std::vector<types::api::Organization>()>& list_organizations);

// How the project check finds the repository's project and asks the service about it.
struct ProjectProbes {
  std::function<std::optional<services::DetectedProject>()> detect_project;
  // POST /projects/resolve with "{org}/{project}".
  std::function<types::api::ProjectResolution(const std::string& repository_name)> resolve_project;
};

// Ok with the linked project's slug; Warning "{project} (not linked)" when the service does not
// match it (or cannot be asked); Inactive "not in git repo" when no project is detected; Warning
// "git detection failed" when detection fails.
StatusCheck project_check(const ProjectProbes& probes);

}  // namespace vantrel::commands::status
