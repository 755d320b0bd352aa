#include "commands/status/overview.hpp"

#include <memory>
#include <utility>

#include "commands/status/agents_check.hpp"
#include "commands/status/next_steps.hpp"
#include "commands/status/sidecar_check.hpp"
#include "config/service_settings.hpp"
#include "errors/app_error.hpp"
#include "output/banner.hpp"
#include "output/output_buffer.hpp"
#include "services/client/api_client.hpp"
#include "services/client/project_endpoints.hpp"
#include "services/client/sign_in_endpoints.hpp"
#include "services/instances/sidecar_discovery.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "services/sign_in/onboarding.hpp"

namespace vantrel::commands::status {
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
    default:
      return false;
  }
}

void sign_in(const OverviewProbes& probes) {
  try {
    probes.account.use_token(probes.ensure_authenticated());
  } catch (const AppError& error) {
    if (!absorbed_sign_in_failure(error)) throw;
  }
}

StatusCheck running_instances_line(const OverviewProbes& probes) {
  try {
    return sidecar_check(probes.discover_running());
  } catch (const std::exception&) {
    return sidecar_check(std::nullopt);
  }
}

}  // namespace

void show_overview(const OverviewProbes& probes, output::Terminal& terminal) {
  sign_in(probes);
  const output::OutputMode mode = terminal.mode();
  terminal.out("\n");
  terminal.out(output::banner_text(mode));

  output::OutputBuffer screen{.level = 1};
  screen.blank();
  const StatusCheck auth = auth_check(probes.account);
  screen.line(1, format_check_line("auth", auth, mode));
  const StatusCheck org = org_check(probes.list_organizations);
  screen.line(1, format_check_line("org", org, mode));
  const StatusCheck project = project_check(probes.project);
  screen.line(1, format_check_line("project", project, mode));
  screen.line(1, format_check_line("agents", agents_item(probes.working_dir), mode));
  screen.line(1, format_check_line("sidecar", running_instances_line(probes), mode));

  screen.blank();
  screen.line(1, quick_actions_heading(mode));
  for (const NextStepHint& hint : next_step_hints(auth, org, project)) {
    screen.line(1, format_hint_line(hint, mode));
  }
  if (std::error_code error = terminal.out(screen.text())) throw AppError::io(error);
}

OverviewProbes overview_probes(CommandContext& context) {
  auto [client, auth] = context.connect();
  return OverviewProbes{
      .ensure_authenticated =
          [auth, &terminal = context.terminal] { return services::onboarding::ensure_authenticated(*auth, terminal); },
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
  };
}

}  // namespace vantrel::commands::status
