/*
 * Works out which organization and project a launch belongs to, and then which repository id it
 * runs under. resolve_context prefers a configured organization, then asks the service, and uses a
 * cached answer only when the service cannot be reached; ambiguous or unmatched answers go to one
 * of the two choose functions. resolve_repository takes the organization and project as arguments
 * and tries an explicit id, the saved link, a lookup and finally a new link, stopping at the first
 * that settles the matter. A failed service call costs it only the id, whereas a context that
 * cannot be settled ends in a thrown AppError.
 */
#include "commands/code/code_resolve.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "commands/code/code_run.hpp"
#include "config/service_settings.hpp"
#include "output/color.hpp"
#include "output/debug_log.hpp"
#include "output/terminal_text.hpp"
#include "services/client/api_url.hpp"
#include "services/client/project_endpoints.hpp"
#include "services/project/name_match.hpp"
#include "services/project/repo_cache.hpp"
#include "services/project/resolution_cache.hpp"
#include "services/sign_in/onboarding.hpp"
#include "types/api/repository.hpp"

namespace vantrel::commands::code::code_resolve {
namespace {

namespace fs = std::filesystem;
namespace style = services::sign_in_style;
using output::without_control_characters;
using services::DetectedProject;
using types::api::ResolvedContext;

// Applied to text from the service, the configuration or git before it is printed, so that it
// cannot steer the terminal.
std::string clean(std::string_view text) {
  return without_control_characters(text);
}

// Painted by the rule of buffered lines (the process's colour setting).
std::string buffered(std::string_view text, output::Style look) {
  return output::paint(text, look);
}

// The project id stays absent when there is only a project name to go by, as after
// choose_suggested.
ResolvedContext from_org_and_project(const types::api::OrganizationSummary& org, std::string project_slug,
                                     std::optional<std::string> project_id) {
  return ResolvedContext{.org_id = org.id,
                         .org_name = org.name,
                         .org_slug = org.slug,
                         .project_id = std::move(project_id),
                         .project_slug = std::move(project_slug)};
}

// Settles a repository that several projects claim. A single candidate is taken silently, several
// are put to the person, and without a terminal the first is taken with a notice. An empty list or
// a dismissed question throws cancelled.
ResolvedContext choose_ambiguous(const std::vector<types::api::ProjectWithOrg>& candidates,
                                 output::Terminal& terminal) {
  if (candidates.empty()) throw AppError::cancelled();
  // Index 0 serves two cases unchanged: the only candidate, and the automatic choice without a
  // terminal.
  std::size_t chosen = 0;
  if (candidates.size() > 1) {
    if (terminal.stdin_is_terminal()) {
      terminal.out("\n");
      terminal.out(
          fmt::format("{} {}\n", terminal.paint("~", style::yellow),
                      terminal.paint("Multiple organizations have projects linked to this repository", style::yellow)));
      terminal.out("\n");
      std::vector<std::string> items;
      for (const auto& candidate : candidates) {
        items.push_back(fmt::format("{} / {}", candidate.organization.name, candidate.name));
      }
      std::optional<std::size_t> answer = terminal.choose("Which organization context do you want to use?", items);
      if (!answer) throw AppError::cancelled();
      chosen = *answer;
      terminal.out("\n");
      terminal.out(fmt::format(
          "   Selected: {}\n",
          terminal.paint(clean(candidates[chosen].organization.slug + "/" + candidates[chosen].slug), style::cyan)));
    } else {
      // Written to standard error, which keeps the notice out of the run's standard output.
      terminal.err(fmt::format(
          "{} {}\n", terminal.paint("~", style::yellow),
          terminal.paint(fmt::format("Auto-selecting {}/{} (set organization_slug in .agent/config.yml to specify)",
                                     clean(candidates[0].organization.slug), clean(candidates[0].slug)),
                         style::yellow)));
    }
  }
  const types::api::ProjectWithOrg& candidate = candidates[chosen];
  return from_org_and_project(candidate.organization, candidate.slug, candidate.id);
}

// Picks an organization for a repository without a project, trying in turn the one whose slug
// equals the git namespace, the only suggestion, the person's choice, and the first suggestion
// when there is no terminal. For a remote under "acme" with the suggestions "globex" and "acme",
// "acme" is used without a question.
ResolvedContext choose_suggested(const types::api::ProjectResolution& resolution, const DetectedProject& detected,
                                 const std::string& key, output::Terminal& terminal) {
  const std::string grey_arrow = terminal.paint("\u2192", style::grey);
  terminal.out("\n");
  terminal.out(fmt::format("{} {}\n", terminal.paint("~", style::yellow),
                           terminal.paint("No project linked to repository: " + clean(key), style::yellow)));
  if (resolution.message) terminal.out("   " + terminal.paint(clean(*resolution.message), style::grey) + "\n");

  // Stands in for an absent list. It has to live as long as the function because `suggestions` is
  // a reference and `chosen` points into whichever list that reference names.
  const std::vector<types::api::OrganizationSummary> none;
  const auto& suggestions = resolution.suggestions ? *resolution.suggestions : none;
  // Null means undecided. Each later step runs only while it is null, so the order of the steps is
  // their precedence.
  const types::api::OrganizationSummary* chosen = nullptr;
  for (const auto& suggestion : suggestions) {
    if (suggestion.slug == detected.org) {
      chosen = &suggestion;
      terminal.out("\n");
      terminal.out(fmt::format("   {} Using organization: {} (matches git namespace)\n", grey_arrow,
                               terminal.paint(clean(suggestion.name), style::cyan)));
      break;
    }
  }
  if (!chosen && suggestions.size() == 1) {
    chosen = &suggestions[0];
    terminal.out("\n");
    terminal.out(
        fmt::format("   {} Using organization: {}\n", grey_arrow, terminal.paint(clean(chosen->name), style::cyan)));
  }
  if (!chosen && suggestions.size() > 1) {
    if (terminal.stdin_is_terminal()) {
      terminal.out("\n");
      terminal.out(fmt::format("{} {}\n", terminal.paint("~", style::yellow),
                               terminal.paint("Select which organization to use for this project:", style::yellow)));
      terminal.out("\n");
      std::vector<std::string> items;
      for (const auto& suggestion : suggestions)
        items.push_back(fmt::format("{} ({})", suggestion.name, suggestion.slug));
      std::optional<std::size_t> answer = terminal.choose("Organization", items);
      if (!answer) throw AppError::cancelled();
      chosen = &suggestions[*answer];
      terminal.out("\n");
      terminal.out(fmt::format("   {} Using organization: {}\n", terminal.paint("\u2713", style::green),
                               terminal.paint(clean(chosen->name), style::cyan)));
    } else {
      chosen = &suggestions[0];
      terminal.err(fmt::format(
          "{} {}\n", terminal.paint("~", style::yellow),
          terminal.paint(fmt::format("Auto-selecting organization '{}' (set organization_slug in .agent/config.yml "
                                     "to specify)",
                                     clean(chosen->name)),
                         style::yellow)));
    }
  }
  // Only an empty list of suggestions gets here: one suggestion is taken above, and several end in
  // a choice or a throw.
  if (!chosen) {
    terminal.out("\n");
    terminal.out(fmt::format("  {} {}\n", terminal.paint("~", style::yellow),
                             terminal.paint("No organization found", style::yellow)));
    terminal.out(fmt::format("  {} Create one at {} to enable agent sync.\n", grey_arrow,
                             terminal.paint(clean(config::web_base_url()), style::cyan)));
    terminal.out(fmt::format("  {} Continuing without sync...\n", grey_arrow));
    throw AppError::cancelled();
  }
  // The detected project name serves as the slug and the id stays empty, because no project is
  // linked yet. resolve_repository falls back to the slug in that case.
  return from_org_and_project(*chosen, detected.project, std::nullopt);
}

// Uses the overload that reports errors by code, so a working directory that cannot be read
// (deleted, for instance) gives an empty path instead of an exception. resolve_repository tests
// for that.
fs::path current_directory() {
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  return error ? fs::path() : cwd;
}

// R8: remembers the link under the repository root; a failure is only logged.
void save_link(const fs::path& root, const std::string& repository_id, const std::string& remote_url,
               const std::optional<std::string>& component) {
  services::RepoCache link = services::RepoCache::for_repository(repository_id, remote_url);
  // Only the detected component is filled in here; when the link is read back in R5, an override
  // takes precedence over it.
  link.component = services::RepoCacheComponent{.detected = component};
  if (Result<void> saved = link.save(root); !saved) {
    output::debug_logger::log_error("REPO_CACHE", "failed to save cache: " + saved.error().message());
  }
}

// What the linking paths of resolve_repository have in common. All members are references, some of
// them to locals of that function, so an instance must not outlive the call that builds it.
struct Linking {
  services::ApiClient& api;
  output::OutputBuffer& buffer;
  output::Terminal& terminal;
  const std::string& org_id;
  const std::string& repository_name;
  const std::string& remote_url;
  const fs::path& root;
  const std::optional<std::string>& component;

  // Creates the repository under `project`; the id, or none after the warning row.
  std::optional<std::string> link(const std::string& project, const std::string& shown_project, bool automatic,
                                  std::string_view failure_log, std::string_view failure_row) const {
    try {
      types::api::RepositoryCreateResponse created =
          services::create_repository(api, org_id, project, repository_name, remote_url);
      if (!automatic) terminal.out("\n");
      buffer.check_with_detail(
          "linked", output::RowKind::Success,
          fmt::format("{} -> {}{}", clean(repository_name), clean(shown_project), automatic ? " (auto)" : ""));
      // A link that cannot be saved is only logged, so the new id is returned either way; the next
      // run then has to look the repository up again.
      save_link(root, created.data.id, remote_url, component);
      return created.data.id;
    } catch (const AppError& error) {
      // The full message goes to the log and the row shows only the short title. The error stops
      // here, so a failed link leaves the run without an id but does not end it.
      output::debug_logger::log_error("REPO", fmt::format("{}: {}", failure_log, error.message()));
      buffer.check_with_detail("warning", output::RowKind::Warning, fmt::format("{}: {}", failure_row, error.title()));
      return std::nullopt;
    }
  }

  void skipped() const {
    terminal.out("\n");
    buffer.line(1, buffered("Skipping repository linking.", style::grey));
  }
};

}  // namespace

// With a null buffer the progress lines go straight to the terminal. The choose functions take no
// buffer and write to the terminal in both cases.
ResolvedContext resolve_context(services::ApiClient& api, const DetectedProject& detected, output::OutputBuffer* buffer,
                                output::Terminal& terminal) {
  // A configured organization settles the context without a service call. Its one value fills id,
  // name and slug alike, and the project id stays absent.
  if (detected.organization_slug) {
    const std::string& org = *detected.organization_slug;
    if (buffer) {
      buffer->line(2, "Using configured org: " + clean(org));
    } else {
      terminal.out("   Using configured org: " + terminal.paint(clean(org), style::cyan) + "\n");
    }
    return ResolvedContext{.org_id = org, .org_name = org, .org_slug = org, .project_slug = detected.project};
  }

  // The same key is used for the service query and for the cached answer, for example "acme/api"
  // for project "api" under "acme".
  const std::string key = fmt::format("{}/{}", detected.org, detected.project);
  types::api::ProjectResolutionResponse response;
  try {
    response = services::resolve_project(api, key);
  } catch (const AppError& error) {
    // The cache replaces only an answer that could not be fetched. An error the service itself
    // returned is passed on, so an old cached context cannot hide it.
    if (!is_unreachable(error)) throw;
    output::debug_log("RESOLVE", "API unavailable: {}", error.message());
    std::optional<ResolvedContext> cached = services::load_cached_resolution(key);
    // Nothing is cached for this key, so the original connection error is rethrown rather than a
    // new one about the cache.
    if (!cached) throw;
    const std::string slugs = clean(cached->org_slug) + "/" + clean(cached->project_slug);
    if (buffer) {
      buffer->check_with_detail("offline", output::RowKind::Warning, slugs + " (cached)");
    } else {
      terminal.out(fmt::format("   {} Using cached context: {}\n", terminal.paint("~", style::yellow),
                               terminal.paint(slugs, style::cyan)));
    }
    return *cached;
  }

  const types::api::ProjectResolution& resolution = response.data;
  if (resolution.matched) {
    // A match must come with both parts, since the lines below dereference them. An incomplete
    // answer becomes an error with its own text.
    if (!resolution.organization) throw AppError::other("Resolution matched but no organization returned");
    if (!resolution.project) throw AppError::other("Resolution matched but no project returned");
    const std::string slugs = clean(resolution.organization->slug) + "/" + clean(resolution.project->slug);
    const bool by_slug = resolution.resolution_method == "legacy_slug_match";
    if (buffer) {
      buffer->line(3, "Resolved: " + slugs);
      if (by_slug) buffer->line(3, "(matched by org/project slug)");
    } else {
      terminal.out("   " + terminal.paint("Resolved: " + slugs, style::cyan) + "\n");
      if (by_slug) terminal.out("   " + terminal.paint("(matched by org/project slug)", style::grey) + "\n");
    }
    return from_org_and_project(*resolution.organization, resolution.project->slug, resolution.project->id);
  }
  if (resolution.is_ambiguous()) {
    // An absent list is passed on as an empty one, which choose_ambiguous answers by throwing
    // cancelled.
    return choose_ambiguous(resolution.projects ? *resolution.projects : std::vector<types::api::ProjectWithOrg>{},
                            terminal);
  }
  return choose_suggested(resolution, detected, key, terminal);
}

// Finds the repository id in numbered steps. The remote and the component from R1 are in the
// result before the first return, so each exit carries them; an absent repository_id means the run
// goes on without a linked repository.
RepositoryResolution resolve_repository(services::ApiClient& api, const DetectedProject& detected,
                                        const CodeSessionOptions& options, output::OutputBuffer& buffer,
                                        output::Terminal& terminal, const std::string& org_id,
                                        const std::string& project_slug, const std::optional<std::string>& project_id) {
  namespace git = services::git_detector;
  RepositoryResolution result{.remote_url = detected.remote_url};

  // R1
  const fs::path cwd = current_directory();
  // Outside a git work tree, or without a readable working directory, there is no top level and
  // the component stays empty.
  std::optional<fs::path> toplevel = cwd.empty() ? std::nullopt : git::repo_toplevel(cwd);
  if (toplevel) result.component = git::component_from_path(cwd, *toplevel);
  if (result.component) output::debug_log("REPO", "detected component: {}", *result.component);

  // R2
  if (options.repo_id) {
    output::debug_log("REPO", "using explicit repo_id: {}", *options.repo_id);
    buffer.line(2, fmt::format("Repository: {} (explicit)", clean(*options.repo_id)));
    // The id is taken as given: this path makes no service call and saves no link, so it holds for
    // this run only.
    result.repository_id = options.repo_id;
    return result;
  }
  // R3
  if (!detected.remote_url) {
    output::debug_log("REPO", "no git remote available, skipping repository linking");
    return result;
  }
  const std::string& remote = *detected.remote_url;
  // R4
  output::debug_log("REPO", "git remote: {}", remote);
  // The link is loaded from and saved to this one directory. Taking the top level first lets runs
  // from different subdirectories share a single link.
  const fs::path root = toplevel ? *toplevel : cwd;

  // R5
  if (std::optional<services::RepoCache> cache = services::RepoCache::load(root)) {
    // The saved id counts only for the remote it was stored with. After the remote changes, the
    // lookup below runs, and a link it finds is saved for the new remote.
    if (std::optional<std::string_view> cached_id = cache->repository_id_for_remote(remote)) {
      output::debug_log("REPO", "using cached repository_id: {}", *cached_id);
      buffer.line(2, fmt::format("Repository: {} (cached)", clean(*cached_id)));
      // An override beats the detected component in the saved link, and both beat the one R1 took
      // from the path. With "web" from the path and an override of "api", the result is "api".
      if (cache->component && cache->component->override) {
        result.component = cache->component->override;
      } else if (cache->component && cache->component->detected) {
        result.component = cache->component->detected;
      }
      result.repository_id = std::string(*cached_id);
      return result;
    }
    output::debug_log("REPO", "cache invalidated (remote mismatch)");
  }

  // R6
  output::debug_log("API", "looking up repository: org={} remote_url={}", org_id, remote);
  try {
    const auto lookup = api.get<types::api::RepositoryLookupResponse>(
        services::api_path({org_id, "repos", "lookup"}, {{"remote_url", remote}}));
    // An empty answer means the repository is not linked, which is not an error. It is the only
    // outcome that goes on to R7.
    if (lookup.data) {
      const types::api::RepositoryInfo& found = *lookup.data;
      output::debug_log("API", "repository found: id={} name={}", found.id, found.name);
      output::debug_log("REPO", "repository found: id={} name={}", found.id, found.name);
      buffer.line(2, fmt::format("Repository: {} ({})", clean(found.name), clean(found.id)));
      save_link(root, found.id, remote, result.component);
      result.repository_id = found.id;
      return result;
    }
    output::debug_log("API", "repository not found (not linked)");
    output::debug_log("REPO", "repository not linked to any project");
  } catch (const AppError& error) {
    if (is_unreachable(error)) {
      output::debug_log("REPO", "repository lookup failed (offline): {}", error.message());
    } else {
      output::debug_logger::log_error("REPO", "repository lookup failed: " + error.message());
    }
    // After a failed lookup it is unknown whether the repository is linked already, so no new link
    // is offered or created.
    return result;
  }

  // R7
  const std::string link_project = project_id ? *project_id : project_slug;
  const Linking linking{api, buffer, terminal, org_id, detected.project, remote, root, result.component};
  // Tested before the terminal check, so --yes links without a question even when somebody is
  // there to answer.
  if (options.yes) {
    output::debug_log("REPO", "auto-linking repository (--yes mode)");
    result.repository_id = linking.link(link_project, project_slug, /*automatic=*/true, "auto-link failed",
                                        "Failed to auto-link repository");
    return result;
  }
  if (terminal.stdin_is_terminal()) {
    terminal.out("\n");
    buffer.line(1, fmt::format("{} {}", buffered("~", style::yellow),
                               buffered("Repository not linked: " + clean(remote), style::yellow)));
    terminal.out("\n");
    const std::optional<std::size_t> action =
        terminal.choose("What would you like to do?",
                        {"Link to current project", "Link to a different project", "Skip linking (offline mode)"});
    // Comparing the optional itself means that a dismissed question equals neither 0 nor 1 and
    // ends in the same branch as "Skip linking".
    if (action == 0u) {
      result.repository_id =
          linking.link(link_project, project_slug, false, "failed to link", "Failed to link repository");
    } else if (action == 1u) {
      std::vector<types::api::Project> projects;
      try {
        projects = services::list_projects(api, org_id);
      } catch (const AppError& error) {
        output::debug_logger::log_error("REPO", "failed to list projects: " + error.message());
        buffer.check_with_detail("warning", output::RowKind::Warning,
                                 fmt::format("Failed to list projects: {}", error.title()));
        return result;
      }
      if (projects.empty()) {
        buffer.check_with_detail("info", output::RowKind::Muted, "No projects found in this organization");
        return result;
      }
      // Has to happen before the labels are built: the picked index is used on both lists, and
      // sorting afterwards would link a different project from the one shown.
      services::sort_by_name_match(projects, detected.project);
      std::vector<std::string> items;
      for (const auto& project : projects) items.push_back(fmt::format("{} ({})", project.name, project.slug));
      const std::optional<std::size_t> picked = terminal.choose("Select a project", items);
      if (!picked) {
        linking.skipped();
        return result;
      }
      const types::api::Project& project = projects[*picked];
      result.repository_id =
          linking.link(project.id, project.slug, false, "failed to link", "Failed to link repository");
    } else {
      linking.skipped();
    }
    return result;
  }
  // Without a terminal or --yes nothing is created. The run prints the ways to link and returns
  // without an id instead of failing.
  output::debug_log("REPO", "non-TTY environment without --yes flag");
  terminal.out("\n");
  buffer.line(1, fmt::format("{} {}", buffered("\u26a0", style::yellow),
                             buffered("Repository not linked (non-interactive environment)", style::yellow)));
  terminal.out("\n");
  const output::Style command{.bold = true};
  buffer.line(1, "To use vantrel in CI/CD:");
  buffer.line(1, "  1. Link repository locally first: " + buffered("vantrel code", command));
  buffer.line(1, "  2. Use --yes flag: " + buffered("vantrel code --yes", command));
  buffer.line(1, "  3. Or set env var: " + buffered("VANTREL_REPOSITORY_ID=<id>", command));
  terminal.out("\n");
  return result;
}

}  // namespace vantrel::commands::code::code_resolve
