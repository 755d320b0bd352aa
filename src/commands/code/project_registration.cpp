/*
 * Settles which organisation and project a launch belongs to, then looks the project up at the
 * service and offers to create it when the answer is 404. The two sources, a workspace link and
 * the resolution of the detected git project, are reduced to one Settled value, and the later
 * steps read only that. Its project id can still be replaced by the one the service returns, so
 * the repository is resolved last, with the final id. Progress rows go to the buffer, while the
 * registration offer writes straight to the terminal.
 */
#include "commands/code/project_registration.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "config/service_settings.hpp"
#include "output/debug_log.hpp"
#include "output/terminal_text.hpp"
#include "services/client/project_endpoints.hpp"
#include "services/crash/reporter.hpp"
#include "services/project/resolution_cache.hpp"
#include "services/sign_in/onboarding.hpp"

namespace vantrel::commands::code {
namespace {

namespace style = services::sign_in_style;
using output::without_control_characters;

using namespace output::styles;

// Common form of both sources. `org_name` is for messages only, and requests use `org_id`; from a
// workspace it holds the organisation's slug. `project_id` stays empty when the source knew none.
struct Settled {
  std::string org_id;
  std::string org_name;
  std::string project_slug;
  std::optional<std::string> project_id;
};

// The registration offer; the new project's id when it was registered.
std::optional<std::string> offer_registration(const PreLaunchContext& ready, const Settled& settled,
                                              output::Terminal& terminal) {
  const std::string dim_arrow = terminal.paint("\u2192", kGrey);
  const std::string dot = terminal.paint("\u2022", kGrey);
  terminal.out("\n");
  // The names come from the service or the repository, so control characters are removed before
  // they reach the terminal.
  terminal.out(fmt::format(
      "{} {} {}\n", terminal.paint("~", style::yellow), terminal.paint("Project not registered:", style::yellow),
      terminal.paint(without_control_characters(settled.org_name + "/" + settled.project_slug), style::cyan)));
  terminal.out("\n");
  terminal.out(fmt::format("  {} Sync agent configs across your team\n", dot));
  terminal.out(fmt::format("  {} Track sessions and measure accuracy\n", dot));
  terminal.out(fmt::format("  {} Run A/B experiments on agent prompts\n", dot));
  terminal.out("\n");

  // Without a terminal on standard input there is nobody to answer, so a hint replaces the
  // question and the launch goes on unregistered.
  if (!terminal.stdin_is_terminal()) {
    terminal.out(
        fmt::format("  {} Run {} to register this project\n", dim_arrow, terminal.paint("vantrel code", style::cyan)));
  } else if (!terminal.confirm("Register this project now?", true).value_or(false)) {
    // Yes is the default offered, but a question that ends without an answer lands here too:
    // registering creates something at the service and needs a real yes.
    terminal.out("\n");
    terminal.out(fmt::format("{} {}\n", dim_arrow, terminal.paint("Continuing without registration...", kGrey)));
    terminal.out(fmt::format("  {} {}{}{}\n", terminal.paint("Tip:", kGrey), terminal.paint("Run ", kGrey),
                             terminal.paint("vantrel code", style::cyan),
                             terminal.paint(" anytime to register", kGrey)));
  } else {
    terminal.out("\n");
    terminal.out(fmt::format("{} Registering project...\n", dim_arrow));
    // The display name is derived from the slug by turning hyphens into spaces: "billing-api-v2"
    // is registered as "billing api v2", while the slug itself is sent unchanged.
    std::string name = settled.project_slug;
    std::replace(name.begin(), name.end(), '-', ' ');
    try {
      types::api::ProjectResponse created =
          services::create_project(*ready.api, settled.org_id, name, settled.project_slug, ready.project.remote_url);
      terminal.out(fmt::format("{} {} {}\n", terminal.paint("\u2713", style::green),
                               terminal.paint("Project registered:", style::green),
                               terminal.paint(without_control_characters(created.data.name), style::cyan)));
      return created.data.id;
    } catch (const AppError& error) {
      // A 404 on creation can mean that the organisation itself is unknown. Only the word in the
      // error detail tells this apart, so both spellings of its first letter are looked for; any
      // other failure gets the general message below.
      const bool names_org = error.is(AppError::Kind::Api) && error.status() == 404 &&
                             (error.detail().find("organization") != std::string::npos ||
                              error.detail().find("Organization") != std::string::npos);
      if (names_org) {
        terminal.out("\n");
        terminal.out(fmt::format(
            "{} {}\n", terminal.paint("\u2717", style::red),
            terminal.paint(fmt::format("Organization '{}' not found", without_control_characters(settled.org_name)),
                           style::red)));
        terminal.out("\n");
        terminal.out(fmt::format("  {} Create it at {} or check your git remote\n", dim_arrow,
                                 terminal.paint(without_control_characters(config::web_base_url()), style::cyan)));
      } else {
        terminal.out(fmt::format(
            "{} {}\n", terminal.paint("\u2717", style::red),
            terminal.paint("Registration failed: " + without_control_characters(error.message()), style::red)));
      }
    }
  }
  // Refusal, missing terminal and failed registration all end here. An AppError from the creation
  // is reported above and not passed on, so the caller sees just an empty result and continues.
  terminal.out("\n");
  terminal.out(terminal.paint("Launching Claude without resource sync...", output::Style{.dimmed = true}) + "\n");
  return std::nullopt;
}

}  // namespace

ProjectRegistration check_project_registration(const CodeSessionOptions& options, const PreLaunchContext& ready,
                                               output::OutputBuffer& buffer, output::Terminal& terminal) {
  Settled settled;
  // A workspace link already carries the organisation and project ids, so neither the resolution
  // here nor the lookup further down is made for it.
  if (ready.workspace) {
    const services::RepoCacheWorkspace& workspace = *ready.workspace;
    settled = Settled{.org_id = workspace.org_id,
                      .org_name = workspace.organization_slug,
                      .project_slug = workspace.name,
                      .project_id = workspace.project_id};
    output::debug_log("WORKSPACE", "org={} project={} ({})", settled.org_id, settled.project_slug,
                      workspace.project_id);
  } else {
    buffer.line(2, "Resolving organization...");
    types::api::ResolvedContext context = code_resolve::resolve_context(*ready.api, ready.project, &buffer, terminal);
    // A context read back from the offline cache is not stored again: that would renew its
    // time and keep an offline cache from ever expiring.
    if (!context.cached_at) {
      // The cache key is made of the detected names, such as "acme/web", not of the resolved ids.
      services::save_cached_resolution(context, fmt::format("{}/{}", ready.project.org, ready.project.project));
    }
    settled = Settled{.org_id = context.org_id,
                      .org_name = context.org_name,
                      .project_slug = context.project_slug,
                      .project_id = context.project_id};
  }

  // Set as soon as the ids are known and before the lookup, so that a crash in a later step is
  // already tagged with them.
  services::crash::set_scope_tags(settled.org_id, settled.project_slug);
  buffer.detail(3, fmt::format("org_id={} project_id={}", without_control_characters(settled.org_id),
                               without_control_characters(settled.project_id.value_or(""))));

  bool registered = false;
  if (ready.workspace) {
    output::debug_log("PROJECT", "workspace \u2014 already registered");
    registered = true;
  } else {
    output::debug_log("PROJECT", "checking org={} project={}", settled.org_id, settled.project_slug);
    try {
      types::api::ProjectResponse found = services::get_project(*ready.api, settled.org_id, settled.project_slug);
      output::debug_log("PROJECT", "found: id={}", found.data.id);
      // The id from the lookup replaces the one from the resolution, which may be missing or come
      // from a cache.
      settled.project_id = found.data.id;
      registered = true;
    } catch (const AppError& error) {
      // Three kinds of failure are told apart: a 404 leads to the offer, an unreachable service is
      // logged and leaves `registered` false for now, and everything else is logged and thrown on.
      if (error.is(AppError::Kind::Api) && error.status() == 404) {
        output::debug_log("PROJECT", "not_found - prompting user to register");
        if (std::optional<std::string> created = offer_registration(ready, settled, terminal)) {
          settled.project_id = created;
          registered = true;
        }
      } else if (is_unreachable(error)) {
        output::debug_log("PROJECT", "check skipped (offline): {}", error.message());
      } else {
        output::debug_logger::log_error("project_check", error.message());
        throw;
      }
    }
  }
  // Covers the offline launch: when the lookup could not reach the service, an id known from the
  // resolution still counts as registered. Without an id the project stays unregistered.
  if (!registered) registered = settled.project_id.has_value();

  // Has to follow the lookup and the offer, since both can change the project id that is passed
  // here.
  RepositoryResolution repository = code_resolve::resolve_repository(
      *ready.api, ready.project, options, buffer, terminal, settled.org_id, settled.project_slug, settled.project_id);
  return ProjectRegistration{.org_id = settled.org_id,
                             .project_slug = settled.project_slug,
                             .project_id = settled.project_id,
                             .repository = std::move(repository),
                             .registered = registered};
}

}  // namespace vantrel::commands::code
