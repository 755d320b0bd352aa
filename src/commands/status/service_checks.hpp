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

// The sign-in before the service is asked who it is: the token put on the client (VANTREL_TOKEN,
// else the stored sign-in, refreshed when due), or the line when there is nothing to ask.
struct AccountState {
  std::optional<StatusCheck> settled;  // Inactive "not logged in", Warning "session expired" (the
                                       // refresh was refused), Error "cannot connect: {}" or
                                       // Error "keychain error" (the vault cannot be used)
  bool from_env = false;               // the token on the client is VANTREL_TOKEN
};
AccountState settle_account(const AccountProbes& account);

// The auth line once the service was asked for the token's user: Ok "{email}" ("{email} (env)"
// for VANTREL_TOKEN). Only a token the service refused (401, 403) reads Warning "session
// expired" ("invalid token (env)"); a service that cannot be reached or fails reads Error
// "cannot connect: {reason}", any other failure Warning with its message.
StatusCheck user_check(const AccountState& state, const AccountProbes& account);

// Both, one after the other.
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
