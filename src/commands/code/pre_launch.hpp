#pragma once

// The first step of a launch: the terminal, the project of the working directory (git remote,
// `.agent/config.yml`, or a workspace in `.vantrel/config.toml`), the service client and a usable
// token, with the early-access check and the sign-in offer for a signed-out user. Blocks the
// calling thread (git, the vault, the service, the questions).
//
//   output::OutputBuffer screen{.level = output_level(options)};
//   PreLaunchContext ready = pre_launch_checks(options, screen, seams);
//
// Failures that tell the caller how to go on: Cancelled (go on without project sync: no project,
// a failed workspace set-up, sign-in declined, early access), RestartAfterInit (a workspace was
// just set up), ConnectionFailed (the service is unreachable and the stored token no longer
// valid); the errors of project detection and sign-in are passed on.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/code/code_flags.hpp"
#include "commands/code/code_run.hpp"
#include "output/output_buffer.hpp"
#include "services/client/api_client.hpp"
#include "services/project/git_detector.hpp"
#include "services/project/repo_cache.hpp"
#include "services/sign_in/auth_manager.hpp"

namespace vantrel::commands::code {

struct PreLaunchContext {
  // From a workspace: `org` is its organization_slug, `project` its name, no slug or remote.
  services::DetectedProject project;
  std::optional<services::RepoCacheWorkspace> workspace;
  std::optional<std::string> terminal_note;  // the limited-support warning, when given
  std::shared_ptr<services::ApiClient> api;  // with the access token set
  std::shared_ptr<services::AuthManager> auth;
};

PreLaunchContext pre_launch_checks(const CodeSessionOptions& options, output::OutputBuffer& buffer, LaunchSeams& seams);

// Whether the service admits only invited users now: GET "{api_base_url}/api/v1/beta_status"
// without a token, 2 s to connect and 3 s in all; "closed" or "invite" in `data.mode`. Every
// failure counts as not active (a debug line says why).
bool beta_mode_active(std::string_view api_base_url);

}  // namespace vantrel::commands::code
