/*
 * Runs `project list` and `project info`: each opens a signed-in connection, settles which
 * organization (and project) is meant, asks the service and prints the answer. Explicit options
 * win over what detected_project reports. Texts that come from the service or the user go through
 * shown before they are painted, so that the color codes paint adds are not stripped again.
 */
#include <fmt/format.h>

#include "commands/project/project.hpp"
#include "commands/service_commands.hpp"
#include "output/color.hpp"
#include "output/terminal_text.hpp"
#include "services/client/project_endpoints.hpp"

namespace vantrel::commands::project {
namespace {

using namespace output::styles;

std::string shown(std::string_view text) {
  return output::without_control_characters(text);
}

}  // namespace

void run_list(const ProjectList& args, CommandContext& context) {
  const ServiceConnection service = signed_in_connection(context);
  // Detection runs only when no organization was given, so `--org acme` needs no detectable
  // project.
  const std::string org = args.org ? *args.org : detected_project().org;
  output::Terminal& terminal = context.terminal;
  terminal.out(fmt::format("Fetching projects for {}...\n", terminal.paint(shown(org), kCyan)));
  terminal.out("\n");
  const std::vector<types::api::Project> projects = services::list_projects(*service.client, org);
  if (projects.empty()) {
    terminal.out(terminal.paint("No projects found", {.dimmed = true}) + "\n");
    terminal.out("\n");
    terminal.out(fmt::format("Create one with: {}\n", terminal.paint("vantrel project create <name>", kCyan)));
    return;
  }
  terminal.out(terminal.paint("Projects:", {.bold = true}) + "\n");
  terminal.out("\n");
  for (const types::api::Project& project : projects) {
    terminal.out(fmt::format("  {} {}\n", terminal.paint("\u2022", {.dimmed = true}), shown(project.name)));
    terminal.out(fmt::format("    Slug: {}\n", terminal.paint(shown(project.slug), kCyan)));
    // Both an absent and an empty description are left out, which avoids a blank indented line.
    if (project.description && !project.description->empty()) {
      terminal.out(fmt::format("    {}\n", terminal.paint(shown(*project.description), {.dimmed = true})));
    }
    terminal.out("\n");
  }
}

void run_info(const ProjectInfo& args, CommandContext& context) {
  const ServiceConnection service = signed_in_connection(context);
  std::optional<services::DetectedProject> detected;
  // One missing option is enough to need detection. With only `--project api`, the slug stays
  // "api" and the organization comes from the detected project; with both given, detection is
  // skipped.
  if (!args.org || !args.project) detected = detected_project();
  // Reading through `detected` is valid here and on the next line, because it was filled whenever
  // either option is missing. Keep the three conditions in step.
  const std::string org = args.org ? *args.org : detected->org;
  const std::string slug = args.project ? *args.project : detected->project;
  output::Terminal& terminal = context.terminal;
  terminal.out("Fetching project info...\n");
  terminal.out("\n");
  const types::api::Project project = services::get_project(*service.client, org, slug).data;
  terminal.out(terminal.paint(shown(project.name), {.bold = true}) + "\n");
  terminal.out("\n");
  terminal.out(fmt::format("Slug:         {}\n", terminal.paint(shown(project.slug), kCyan)));
  terminal.out(fmt::format("Organization: {}\n", shown(org)));
  if (project.description && !project.description->empty()) {
    terminal.out(fmt::format("Description:  {}\n", shown(*project.description)));
  }
  if (project.created_at) terminal.out(fmt::format("Created:      {}\n", utc_date(*project.created_at)));
}

}  // namespace vantrel::commands::project
