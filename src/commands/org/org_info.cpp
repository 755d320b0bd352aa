/*
 * Prints the details of one organization. run_info opens a signed-in connection, settles on a
 * slug, fetches that organization and lays the answer out in a buffer that is written in one go at
 * the end. An error on the way therefore leaves no half-printed screen.
 */
#include <fmt/format.h>

#include "commands/org/org.hpp"
#include "commands/service_commands.hpp"
#include "errors/app_error.hpp"
#include "output/color.hpp"
#include "output/output_buffer.hpp"
#include "output/terminal_text.hpp"
#include "services/client/api_client.hpp"
#include "services/client/api_url.hpp"
#include "services/client/project_endpoints.hpp"
#include "types/api/organization.hpp"

namespace vantrel::commands::org {
namespace {

// The organisation of the working directory: the service's resolution of the detected project,
// or the detected organisation when the service does not know it.
std::string resolved_organization(services::ApiClient& client) {
  const services::DetectedProject detected = detected_project();
  const auto resolution = services::resolve_project(client, fmt::format("{}/{}", detected.org, detected.project)).data;
  // For a detected acme/site that the service does not match, the result is acme, and the request
  // in run_info then decides whether such an organization exists.
  if (!resolution.matched) return detected.org;
  if (!resolution.organization) throw AppError::other("Resolution matched but no organization returned");
  return resolution.organization->slug;
}

}  // namespace

void run_info(const OrgInfo& args, CommandContext& context) {
  const ServiceConnection service = signed_in_connection(context);
  services::ApiClient& client = *service.client;
  // A given slug skips both the detection and the resolving request.
  const std::string slug = args.org ? *args.org : resolved_organization(client);
  const types::api::Organization organization =
      client.get<types::api::OrganizationResponse>(services::api_path({"organizations", slug})).data;

  // Service text is stripped before it is painted: stripping afterwards would also remove the
  // control characters that carry the styling.
  auto shown = [](std::string_view text) { return output::without_control_characters(text); };
  output::OutputBuffer screen{.indent = 0, .level = 1};
  screen.blank();
  screen.line(output::paint(shown(organization.name), {.bold = true}));
  screen.field("slug", shown(organization.slug));
  // The optional fields leave out their whole line when absent, so a missing count is not shown as
  // 0.
  if (organization.created_at) screen.field("created", utc_date(*organization.created_at));
  screen.blank();
  if (organization.permission_level) screen.field("your role", shown(role_name(*organization.permission_level)));
  if (organization.member_count) screen.field("members", std::to_string(*organization.member_count));
  if (organization.project_count) screen.field("projects", std::to_string(*organization.project_count));
  screen.blank();
  screen.line(output::paint("Quick actions:", {.dimmed = true}));
  for (const auto& [command, description] :
       {std::pair{"vantrel project list", "View projects"}, std::pair{"vantrel members invite", "Invite member"},
        std::pair{"vantrel resources list", "Browse agents"}}) {
    screen.line(fmt::format("  {}  {}", output::paint(command, {.color = output::Color::Cyan}),
                            output::paint(description, {.dimmed = true})));
  }
  // Nothing has reached the terminal before this write; its failure becomes the command's error.
  if (std::error_code error = context.terminal.out(screen.text())) throw AppError::io(error);
}

}  // namespace vantrel::commands::org
