/*
 * Draws the start screen in a fixed order: sign-in, then the banner, then the check lines and
 * hints. What reaches outside, such as the service, the repository or the terminal, is mostly
 * called through the functions in OverviewDeps, so show_overview holds the order and
 * OverviewDeps::standard holds the wiring. The auth, org and project results are used twice, once
 * as check lines and once to pick the hints. The lines after the banner collect in an OutputBuffer
 * and go out with its flush.
 */
#include "main/status/overview.hpp"

#include <memory>
#include <utility>

#include "config/service_settings.hpp"
#include "errors/app_error.hpp"
#include "main/status/agents_check.hpp"
#include "main/status/next_steps.hpp"
#include "main/status/sidecar_check.hpp"
#include "output/banner.hpp"
#include "output/output_buffer.hpp"
#include "output/stdout_writer.hpp"
#include "services/client/api_client.hpp"
#include "services/client/project_endpoints.hpp"
#include "services/client/sign_in_endpoints.hpp"
#include "services/instances/sidecar_discovery.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "services/sign_in/onboarding.hpp"

namespace vantrel::main::status {
namespace {

// The sign-in failures after which the overview still shows what it can.
bool absorbed_sign_in_failure(const AppError& error) {
  switch (error.kind()) {
    case AppError::Kind::NotAuthenticated:
    case AppError::Kind::ConnectionFailed:
    case AppError::Kind::ServerUnavailable:
    case AppError::Kind::Network:
    case AppError::Kind::Cancelled:
      return true;
    // A kind not listed above counts as fatal, so one added to the enum later stops the overview
    // until it is listed here.
    default:
      return false;
  }
}

// A token that is obtained goes to the account probes before the checks run. An absorbed failure
// returns normally with no token set here, and the checks still follow. Exceptions other than
// AppError pass straight through.
void sign_in(const OverviewDeps& deps) {
  try {
    deps.account.use_token(deps.ensure_authenticated());
  } catch (const AppError& error) {
    if (!absorbed_sign_in_failure(error)) throw;
  }
}

// A failed lookup is passed on as an empty status, the same value discover_running returns when it
// has none, so the line reads alike in both cases.
StatusCheck running_instances_line(const OverviewDeps& deps) {
  try {
    return sidecar_check(deps.discover_running());
  } catch (const std::exception&) {
    return sidecar_check(std::nullopt);
  }
}

}  // namespace

void show_overview(const OverviewDeps& deps) {
  // Comes before the first output because it may talk to the user or throw; an error that ends the
  // command then leaves no half-drawn screen.
  sign_in(deps);
  deps.show("\n");
  deps.show(output::banner_text(deps.mode));

  output::OutputBuffer screen{.level = 1};
  screen.blank();
  // The first three results are kept in variables because next_step_hints needs them below; the
  // agents and sidecar results have no further use.
  const StatusCheck auth = auth_check(deps.account);
  screen.line(1, format_check_line("auth", auth, deps.mode));
  const StatusCheck org = org_check(deps.list_organizations);
  screen.line(1, format_check_line("org", org, deps.mode));
  const StatusCheck project = project_check(deps.project);
  screen.line(1, format_check_line("project", project, deps.mode));
  screen.line(1, format_check_line("agents", agents_item(deps.working_dir), deps.mode));
  screen.line(1, format_check_line("sidecar", running_instances_line(deps), deps.mode));

  screen.blank();
  screen.line(1, quick_actions_heading(deps.mode));
  for (const NextStepHint& hint : next_step_hints(auth, org, project)) {
    screen.line(1, format_hint_line(hint, deps.mode));
  }
  if (std::error_code error = screen.flush(deps.out)) throw AppError::io(error);
}

OverviewDeps OverviewDeps::standard() {
  // The lambdas below hold copies of this one client handle, as does the sign-in manager. A token
  // set through use_token is therefore used by the later organization and project calls, and the
  // handles keep the client usable after this function returns.
  auto client = services::ApiClient::create();
  auto auth = std::make_shared<services::AuthManager>(client);
  return OverviewDeps{
      .ensure_authenticated =
          [auth, console = services::SignInConsole::standard()] {
            return services::onboarding::ensure_authenticated(*auth, console);
          },
      .account =
          {
              .env_token = config::env_token,
              .valid_token = [auth] { return auth->get_valid_token(); },
              .use_token = [client](const std::string& token) { client->set_token(token); },
              .current_user = [client] { return services::get_current_user(*client).user; },
          },
      .list_organizations = [client] { return services::list_organizations(*client); },
      .project =
          {
              .detect_project = services::git_detector::detect_project,
              .resolve_project =
                  [client](const std::string& repository_name) {
                    return services::resolve_project(*client, repository_name).data;
                  },
          },
      .discover_running = [] { return services::discover_running(); },
      .working_dir = {},
      .show = output::write_stdout,
      .out = stdout,
      .mode = output::OutputMode::current(),
  };
}

void run(commands::CommandContext&) { show_overview(OverviewDeps::standard()); }

}  // namespace vantrel::main::status
