/*
 * Uploads agent files from the repository's `.claude/agents` that discovery reports as not yet on
 * the service. The order in run matters: the signed-in client is needed to resolve the repository,
 * and choose_target must settle the organization and project before discovery and the imports can
 * use their ids. The selection holds positions in the discovered list, so that list must stay
 * unchanged until the import loop ends. Each outcome is counted in one Tally, which decides the
 * closing summary and whether the run ends in an error.
 */
#include "commands/resources/import.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "commands/command_output.hpp"
#include "commands/resources/resources.hpp"
#include "config/service_settings.hpp"
#include "errors/app_error.hpp"
#include "services/client/project_endpoints.hpp"
#include "services/client/resource_endpoints.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "services/sync/resource_discovery.hpp"
#include "text/url_credentials.hpp"
#include "text/utf8.hpp"

namespace vantrel::commands::resources::import {
namespace {

namespace fs = std::filesystem;
using output::Color;
using output::Style;
using services::DiscoveredResource;
using types::api::ProjectResolution;
using types::api::ProjectWithOrg;

using namespace output::styles;

// Filters the text before painting it; the other order would run the filter over the color codes
// as well.
std::string cyan(const output::Terminal& terminal, std::string_view text) {
  return terminal.paint(shown(text), kCyan);
}

// A client carrying the signed-in user's token: the stored one, refreshed when due. No sign-in
// is offered.
std::shared_ptr<services::ApiClient> signed_in_client(const ServiceConnection& service) {
  // May renew the token, unlike the start shared by the list and inspect commands, which only
  // applies an existing one.
  const services::TokenRefreshResult token = service.auth->get_valid_token();
  switch (token.kind()) {
    case services::TokenRefreshResult::Kind::Success:
      service.client->set_token(token.token());
      return service.client;
    // Having no refresh token and having it rejected end alike: the user has to sign in again.
    case services::TokenRefreshResult::Kind::NoRefreshToken:
    case services::TokenRefreshResult::Kind::AuthError:
      throw AppError::not_authenticated();
    case services::TokenRefreshResult::Kind::ConnectionError:
      // Leaves the switch for the throw below it, so that a network problem is not reported as a
      // missing sign-in.
      break;
  }
  throw AppError::connection_failed(token.message(), text::strip_url_credentials(config::api_base_url()));
}

ImportTarget target_of(const ProjectWithOrg& candidate) {
  return {candidate.organization.id, candidate.slug, candidate.id};
}

// Whether the path names a symbolic link (lstat; false when it does not exist).
bool is_link(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// `.claude/agents` under the working directory: none when it does not exist. A cloned repository
// decides what lies there, so a `.claude` or `.claude/agents` that is a symbolic link is refused:
// an import never uploads files from outside the repository.
std::optional<fs::path> agents_directory() {
  std::error_code error;
  const fs::path cwd = fs::current_path(error);
  if (error) throw AppError::io(error);
  const fs::path claude = cwd / ".claude";
  const fs::path agents = claude / "agents";
  // Both levels need their own check. lstat does not follow a link in the last part of a path but
  // does follow one in the parts before it, so looking at `.claude/agents` alone would miss a
  // `.claude` that is itself a link.
  for (const fs::path& step : {claude, agents}) {
    if (is_link(step)) {
      throw AppError::other(fmt::format("{} is a symbolic link; only agent files inside the repository can be imported",
                                        shown(step.string())));
    }
  }
  struct stat status {};
  // Any lstat failure ends here, not just a missing directory, and the caller then reports that no
  // agents directory was found.
  if (::lstat(agents.c_str(), &status) != 0) return std::nullopt;
  return agents;
}

// Whether the service has a platform agent of this name (exact). A failed check counts as none.
bool has_platform_conflict(services::ApiClient& client, const DiscoveredResource& agent) {
  try {
    // The request names no organization or project and asks for agents only. It is sent anew for
    // each agent that is checked.
    const auto platform = services::list_resources(
        client, {.org_id = std::nullopt,
                 .project_id = std::nullopt,
                 .project_slug = std::nullopt,
                 .resource_types = std::vector<types::resources::ResourceType>{types::resources::ResourceType::Agent}});
    for (const types::resources::Resource& resource : platform) {
      // Both parts must hold: an agent of the same name owned by an organization or a project is
      // not a conflict.
      if (resource.name == agent.name && resource.owner_type == types::resources::OwnerType::Platform) return true;
    }
  } catch (const AppError& error) {
    client.log("IMPORT", fmt::format("Failed to check platform conflict for '{}': {}. Assuming no conflict.",
                                     agent.name, error.message()));
  }
  return false;
}

// Outcome counts of one run. A failure raises both `skipped` and `failed`, so `imported + skipped`
// equals the number of agents handled, and `failed` is the part of `skipped` that was not the
// user's choice.
struct Tally {
  int imported = 0;
  int skipped = 0;  // skipped by choice or failed
  int failed = 0;
};

// Sends one import (already announced on the line) and ends the line with its outcome.
template <typename Send>
void report_import(output::Terminal& terminal, Tally& tally, Send send) {
  // Only AppError is turned into a failed outcome, which lets the loop go on to the next agent.
  // Any other exception leaves this function and ends the run.
  try {
    send();
  } catch (const AppError& error) {
    print(terminal, terminal.paint("✗", Style{.color = Color::Red}) + "\n");
    (void)terminal.err(fmt::format("   Error: {}\n", shown(error.message())));
    ++tally.skipped;
    ++tally.failed;
    return;
  }
  print(terminal, terminal.paint("✓", Style{.color = Color::Green}) + "\n");
  ++tally.imported;
}

// Gives the selection that stands for "all", in the same form as the interactive picker's answer:
// a count of 3 gives 0, 1, 2.
std::vector<std::size_t> every_position(std::size_t count) {
  std::vector<std::size_t> positions(count);
  for (std::size_t i = 0; i < count; ++i) positions[i] = i;
  return positions;
}

}  // namespace

ImportTarget choose_target(output::Terminal& terminal, const services::DetectedProject& detected,
                           const ProjectResolution& resolution, std::string_view repository, std::string_view web_url) {
  // Stands in when the answer has no project list, so the loops and checks below simply see zero
  // candidates. It must be a named local, because `candidates` refers to it for the rest of the
  // function.
  const std::vector<ProjectWithOrg> no_candidates;
  const std::vector<ProjectWithOrg>& candidates = resolution.projects ? *resolution.projects : no_candidates;
  // A configured organization is binding: this block either returns a project under that slug or
  // throws, and never falls through to the looser rules below.
  if (detected.organization_slug) {
    const std::string& slug = *detected.organization_slug;
    print(terminal, fmt::format("   Using configured org: {}\n", cyan(terminal, slug)));
    // A match in another organization is passed over, not treated as an error; the candidates may
    // still hold a project under the configured slug.
    if (resolution.matched && resolution.organization && resolution.project && resolution.organization->slug == slug) {
      return {resolution.organization->id, resolution.project->slug, resolution.project->id};
    }
    for (const ProjectWithOrg& candidate : candidates) {
      if (candidate.organization.slug == slug) return target_of(candidate);
    }
    throw AppError::other(
        fmt::format("Repository '{}' is not registered in organization '{}'. Run `vantrel code` in this repo to "
                    "register it (you'll be prompted), then retry.",
                    repository, slug));
  }
  if (resolution.matched) {
    // A match must carry both parts, since the ids and the slug are read from them below. The
    // checks turn an incomplete answer into an error instead of reading an empty optional.
    if (!resolution.organization) throw AppError::other("Resolution matched but no organization returned");
    if (!resolution.project) throw AppError::other("Resolution matched but no project returned");
    print(terminal, fmt::format("   Resolved: {}/{}\n", cyan(terminal, resolution.organization->slug),
                                cyan(terminal, resolution.project->slug)));
    return {resolution.organization->id, resolution.project->slug, resolution.project->id};
  }
  // Order decides here: with candidates acme/api and beta/api, acme/api is used and printed. An
  // ambiguous answer without candidates goes on to the errors below.
  if (resolution.is_ambiguous() && !candidates.empty()) {
    const ProjectWithOrg& first = candidates.front();
    print(terminal,
          fmt::format("   Using: {}/{}\n", cyan(terminal, first.organization.slug), cyan(terminal, first.slug)));
    return target_of(first);
  }
  if (resolution.suggestions && !resolution.suggestions->empty()) {
    throw AppError::other(fmt::format(
        "Repository '{}' is not registered. Run `vantrel code` in this repo to register it (you'll be prompted), "
        "then retry.",
        repository));
  }
  throw AppError::other(fmt::format("No organization found. Create or join one at {}", web_url));
}

void run(const ResourcesImport& args, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  const ServiceConnection service = context.connect();
  // The reference stays valid after the returned pointer is gone because `service` holds the same
  // client until run ends.
  services::ApiClient& client = *signed_in_client(service);

  const std::optional<services::DetectedProject> detected = services::git_detector::detect_project();
  if (!detected) throw AppError::project_not_detected();
  // The service is asked about this "owner/name" form, for example "acme/api", and the same text
  // appears in the error messages.
  const std::string repository = fmt::format("{}/{}", detected->org, detected->project);
  print(terminal, fmt::format("Detecting project...\n   Found: {}\n", cyan(terminal, repository)));
  print(terminal, "   Resolving organization...\n");
  const ProjectResolution resolution = services::resolve_project(client, repository).data;
  const ImportTarget target =
      choose_target(terminal, *detected, resolution, repository, text::strip_url_credentials(config::web_base_url()));

  // Looked up only after the target is settled, so an unregistered repository is reported even
  // when it has no agents directory. A missing directory is a normal end, not an error.
  const std::optional<fs::path> agents = agents_directory();
  if (!agents) {
    print(terminal, fmt::format("\n{} No .claude/agents/ directory found\n"
                                "   Create agent files in .claude/agents/*.md to import them\n",
                                terminal.paint("~", Style{.color = Color::Yellow})));
    return;
  }
  const std::vector<DiscoveredResource> found = services::resource_discovery::discover_local_resources(
      target.org_id, target.project_slug, *agents, client, types::resources::ResourceType::Agent);
  if (found.empty()) {
    print(terminal, fmt::format("\n{} All local agents are already synced to vantrel\n",
                                terminal.paint("✓", Style{.color = Color::Green})));
    return;
  }

  std::string listing =
      fmt::format("\nFound {} local agent(s) not in vantrel:\n\n", terminal.paint(std::to_string(found.size()), kCyan));
  // The printed numbers start at 1, while the positions used for the selection start at 0.
  for (std::size_t i = 0; i < found.size(); ++i) {
    listing += fmt::format("   {}. {} ({} bytes, hash: {})\n", i + 1, cyan(terminal, found[i].name),
                           found[i].content.size(), text::first_characters(found[i].content_hash, 8));
  }
  print(terminal, listing);
  // Stops after the listing and before the first question or import, so a dry run shows what would
  // be offered.
  if (args.dry_run) {
    print(terminal, "\n[Dry run] No changes made.\n");
    return;
  }

  const bool interactive = terminal.stdin_is_terminal();
  std::vector<std::size_t> selection;
  // Without a terminal on standard input nobody can answer the picker, so everything found is
  // taken, just as with auto_import.
  if (args.auto_import || !interactive) {
    selection = every_position(found.size());
  } else {
    print(terminal, "\n");
    std::vector<std::string> names;
    for (const DiscoveredResource& agent : found) names.push_back(agent.name);
    std::optional<std::vector<std::size_t>> chosen =
        terminal.choose_many("Select agents to import (Space to select, Enter to confirm)", names);
    // No answer at all means the user backed out and is an error. Confirming with nothing selected
    // returns an empty list and ends the run normally below.
    if (!chosen) throw AppError::cancelled();
    selection = std::move(*chosen);
  }
  if (selection.empty()) {
    print(terminal, "\nNo agents selected.\n");
    return;
  }

  print(terminal, "\n");
  Tally tally;
  for (const std::size_t position : selection) {
    const DiscoveredResource& agent = found.at(position);
    const bool conflict = has_platform_conflict(client, agent);
    // auto_import skips only the picker: on a terminal, a conflict is still put to the user.
    // Without a terminal, a conflicting agent is imported under its own name without asking.
    if (!conflict || !interactive) {
      print(terminal, fmt::format("Importing {} ... ", cyan(terminal, agent.name)));
      report_import(terminal, tally, [&] {
        services::resource_discovery::import_discovered_resource(client, agent, target.org_id,
                                                                 target.project_external_id);
      });
      continue;
    }
    print(terminal, fmt::format("{} Conflict detected: {}\n   A platform agent with this name already exists.\n\n",
                                terminal.paint("~", Style{.color = Color::Yellow}), cyan(terminal, agent.name)));
    const std::optional<std::size_t> choice = terminal.choose(
        "How would you like to resolve this?", {fmt::format("Import as '{}-custom' (rename)", agent.name),
                                                "Skip this agent", "Import anyway (create project override)"});
    // Backing out here ends the whole run, with no summary. Agents handled earlier in the loop
    // have already been sent and are not taken back.
    if (!choice) throw AppError::cancelled();
    // The numbers follow the order of the labels passed to choose: 0 renames, 1 skips, and the
    // remaining one overrides. Reordering the labels means reordering these branches.
    if (*choice == 0) {
      const std::string renamed = agent.name + "-custom";
      print(terminal, fmt::format("   Importing as {} ... ", cyan(terminal, renamed)));
      report_import(terminal, tally, [&] {
        // Sends the name and content directly, since the discovered agent still carries its old
        // name: "helper" goes out as "helper-custom" with unchanged content.
        services::import_resources(client, target.org_id, renamed, agent.content, target.project_external_id);
      });
    } else if (*choice == 1) {
      print(terminal, fmt::format("   {} Skipped {}\n", terminal.paint("→", Style{.color = Color::BrightBlack}),
                                  shown(agent.name)));
      ++tally.skipped;
    } else {
      print(terminal, fmt::format("   Importing {} (override) ... ", cyan(terminal, agent.name)));
      report_import(terminal, tally, [&] {
        services::resource_discovery::import_discovered_resource(client, agent, target.org_id,
                                                                 target.project_external_id);
      });
    }
    print(terminal, "\n");
  }

  std::string summary = "\n";
  if (tally.imported > 0) {
    summary += fmt::format("{} Imported {} agent(s) to project\n", terminal.paint("✓", Style{.color = Color::Green}),
                           tally.imported);
  }
  // Failed imports are part of this number. Of three agents with one failure, the summary says 2
  // imported and 1 skipped.
  if (tally.skipped > 0) {
    summary +=
        fmt::format("{} Skipped {} agent(s)\n", terminal.paint("~", Style{.color = Color::Yellow}), tally.skipped);
  }
  print(terminal, summary);
  // Nothing imported and something failed: the run did not do its job, whatever was skipped.
  if (tally.imported == 0 && tally.failed > 0) {
    throw AppError::other(fmt::format("No agent was imported: {} import(s) failed", tally.failed));
  }
}

}  // namespace vantrel::commands::resources::import
