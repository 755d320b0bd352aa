/*
 * Builds a workspace from a directory whose children are git repositories. init_workspace runs its
 * steps in a fixed order: refuse an existing workspace, check `.gitignore`, connect and sign in,
 * choose organisation and name, create the project, find and link repositories, sync playbooks,
 * save the local record. The repository list is built once and feeds both linking and stack
 * detection. An AppError while linking, detecting stacks or syncing playbooks is reported or
 * logged and the run goes on, while a failed sign-in, project creation or save ends it.
 */
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "commands/init/ignore_files.hpp"
#include "commands/init/init.hpp"
#include "config/service_settings.hpp"
#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "output/terminal_text.hpp"
#include "runtime/process.hpp"
#include "services/client/playbook_endpoints.hpp"
#include "services/client/project_endpoints.hpp"
#include "services/project/repo_cache.hpp"
#include "services/project/stack_detector.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "services/sign_in/onboarding.hpp"
#include "services/sync/conventions.hpp"
#include "text/url_credentials.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::commands::init {
namespace {

namespace fs = std::filesystem;

using namespace output::styles;

// One child directory that is a git repository.
struct WorkspaceRepo {
  std::string name;
  fs::path path;
  std::optional<std::string> remote_url;   // without credentials
  std::optional<std::string> remote_path;  // repo_path_from_remote of remote_url
};

// Names from the disk and the service may hold control characters, which a terminal would act on.
std::string shown(std::string_view text) {
  return output::without_control_characters(text);
}

std::string default_name(const fs::path& dir) {
  // A path ending in a slash has an empty filename, as has the root, so "/srv/shop" gives "shop"
  // but "/srv/shop/" and "/" give "workspace".
  const std::string name = dir.filename().string();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return "workspace";
  return name;
}

// None covers three cases alike: git could not start, it exited with an error such as for a
// missing origin, or the URL is blank.
std::optional<std::string> origin_url(const fs::path& dir) {
  const runtime::ProcessResult git =
      runtime::run_process("git", {"config", "--get", "remote.origin.url"}, {.cwd = dir});
  if (git.start_error != 0 || git.exit_code != 0) return std::nullopt;
  // git ends its output with a newline, which must not become part of the URL.
  const std::string_view url = text::trim_white_space(git.stdout_text);
  if (url.empty()) return std::nullopt;
  // link_repositories later sends this URL to the service, so credentials inside it are removed
  // here, where it is read.
  return text::strip_url_credentials(url);
}

// Looks at direct children only; a directory that cannot be listed gives an empty result, and a
// listing that breaks off keeps what was found so far.
std::vector<WorkspaceRepo> find_repositories(const fs::path& dir) {
  std::vector<WorkspaceRepo> found;
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  if (error) return found;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::directory_entry& entry = *entries;
    std::error_code status_error;
    // symlink_status does not follow links, so a link to a directory is skipped and its target is
    // not listed a second time under the link's name.
    const fs::file_status status = entry.symlink_status(status_error);
    if (status_error || fs::is_symlink(status) || !fs::is_directory(status)) continue;
    const std::string name = entry.path().filename().string();
    if (!text::is_valid_utf8(name) || name.starts_with('.')) continue;
    std::error_code git_error;
    // `.git` may be a directory or, for worktrees and submodules, a file, so only its existence is
    // tested.
    if (!fs::exists(entry.path() / ".git", git_error)) continue;
    WorkspaceRepo repo{.name = name, .path = entry.path(), .remote_url = origin_url(entry.path())};
    if (repo.remote_url) {
      // The parsed path is a view into remote_url, and moving `repo` into the vector may relocate
      // that text, so it is copied into a string of its own.
      if (auto path = repo_path_from_remote(*repo.remote_url)) repo.remote_path = std::string(*path);
    }
    found.push_back(std::move(repo));
  }
  // Directory order is unspecified; sorting makes the listing and the linking order repeatable.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return found;
}

// A single organisation is taken without asking, and `yes` takes the first of several in the order
// the service returned them, so the prompt appears only for two or more without `yes`.
types::api::Organization choose_organization(services::ApiClient& client, bool yes, output::Terminal& terminal) {
  std::vector<types::api::Organization> organizations = services::list_organizations(client);
  if (organizations.empty()) {
    throw AppError::other(fmt::format("No organizations found. Create one at {} first.", config::web_base_url()));
  }
  if (organizations.size() == 1) return organizations.front();
  if (yes) {
    output::debug_log("INIT", "--yes: auto-selected first of {} orgs", organizations.size());
    return organizations.front();
  }
  std::vector<std::string> names;
  for (const auto& organization : organizations) names.push_back(shown(organization.name));
  const std::optional<std::size_t> choice = terminal.choose("Select organization", names);
  // No choice and an index out of range both count as cancelling; the range test guards the access
  // below.
  if (!choice || *choice >= organizations.size()) throw AppError::cancelled();
  return organizations[*choice];
}

// Links the repositories that have a remote; how many were linked.
std::size_t link_repositories(services::ApiClient& client, const types::api::Organization& organization,
                              const types::api::Project& project, const std::vector<WorkspaceRepo>& repositories,
                              output::Terminal& terminal) {
  std::size_t linked = 0;
  for (const WorkspaceRepo& repo : repositories) {
    if (!repo.remote_url) {
      terminal.out(fmt::format("   {} Skipped {} (no git remote)\n", terminal.paint("~", kYellow), shown(repo.name)));
      continue;
    }
    std::string repository_name = repo.name;
    // Takes the last segment: "acme/api" gives "api". Without a slash rfind returns npos, and npos
    // + 1 wraps to 0, so the whole path is kept.
    if (repo.remote_path) repository_name = repo.remote_path->substr(repo.remote_path->rfind('/') + 1);
    // One refused repository does not stop the others; only successful calls are counted.
    try {
      services::create_repository(client, organization.id, project.id, repository_name, *repo.remote_url);
      terminal.out(fmt::format("   {} Linked: {}\n", terminal.paint("\u2713", kGreen), shown(repo.name)));
      ++linked;
    } catch (const AppError& error) {
      terminal.out(fmt::format("   {} Failed to link {}: {}\n", terminal.paint("\u2717", kRed), shown(repo.name),
                               shown(error.title())));
    }
  }
  return linked;
}

// Collects the stacks of the workspace and its repositories, asks the service for matching
// playbooks and writes them as one file. An AppError from detecting, fetching or syncing is caught
// here, so the caller still goes on to save its record.
void sync_stack_playbooks(const std::shared_ptr<services::ApiClient>& client,
                          const types::api::Organization& organization, const fs::path& dir,
                          const std::vector<WorkspaceRepo>& repositories, output::Terminal& terminal) {
  terminal.out("\n");
  terminal.out("Detecting framework stacks...\n");
  // The set removes stacks found in more than one place and keeps the slugs sorted.
  std::set<std::string> stacks;
  // The workspace directory itself is examined too, so detection has a place to look even without
  // child repositories.
  std::vector<fs::path> places{dir};
  for (const WorkspaceRepo& repo : repositories) places.push_back(repo.path);
  for (const fs::path& place : places) {
    try {
      for (std::string& stack : services::stack_detector::detect(place).stacks) stacks.insert(std::move(stack));
    } catch (const AppError& error) {
      output::debug_log("INIT", "stack detection failed in {}: {}", place.string(), error.message());
    }
  }
  const std::vector<std::string> slugs(stacks.begin(), stacks.end());
  if (!slugs.empty()) {
    std::string joined;
    for (const auto& slug : slugs) joined += (joined.empty() ? "" : ", ") + slug;
    terminal.out(fmt::format("   {} Detected: {}\n", terminal.paint("\u2713", kGreen), terminal.paint(joined, kCyan)));
  } else {
    terminal.out(fmt::format("   {} {}\n", terminal.paint("~", kDimmed),
                             terminal.paint("No framework stacks detected", kDimmed)));
  }

  std::vector<types::api::Playbook> playbooks;
  try {
    playbooks = services::get_playbooks_for_stacks(*client, organization.id, slugs);
  } catch (const AppError& error) {
    terminal.out(
        fmt::format("   {} Could not fetch playbooks: {}\n", terminal.paint("~", kYellow), shown(error.title())));
    return;
  }
  if (playbooks.empty()) {
    terminal.out(fmt::format("   {} {}\n", terminal.paint("~", kDimmed),
                             terminal.paint("No matching playbooks found", kDimmed)));
    return;
  }
  const auto conventions = services::resource_sync::merge_conventions(std::move(playbooks));
  try {
    services::resource_sync::sync_playbooks_md(services::SyncPaths::make(client), conventions);
    terminal.out(fmt::format("   {} Synced {} conventions to .claude/playbooks.md\n", terminal.paint("\u2713", kGreen),
                             conventions.size()));
  } catch (const AppError& error) {
    terminal.out(fmt::format("   {} Playbook sync failed: {}\n", terminal.paint("~", kYellow), shown(error.title())));
  }
}

}  // namespace

void init_workspace(const fs::path& dir, bool yes, output::Terminal& terminal,
                    const std::function<ServiceConnection()>& connect) {
  const std::string name_default = default_name(dir);
  terminal.out("\n");
  terminal.out(fmt::format("{} Initializing workspace in {}\n", terminal.paint("\u2713", kCyan),
                           terminal.paint(shown(dir.string()), kCyan)));
  terminal.out("\n");

  // This runs before connecting, so a repeated `init` needs no sign-in. A cache file without a
  // workspace entry does not count and the command goes on.
  if (const auto cache = services::RepoCache::load(dir); cache && cache->workspace) {
    output::debug_log("INIT", "existing workspace config found \u2014 aborting");
    terminal.out(fmt::format("{} Workspace already initialized: {}\n", terminal.paint("\u26a0", kYellow),
                             terminal.paint(shown(cache->workspace->name), kCyan)));
    terminal.out(fmt::format("   org: {}  project_id: {}\n",
                             terminal.paint(shown(cache->workspace->organization_slug), kDimmed),
                             terminal.paint(shown(cache->workspace->project_id), kDimmed)));
    terminal.out("\n");
    terminal.out(
        fmt::format("To reinitialize, delete {} and run again.\n", terminal.paint(".vantrel/config.toml", kDimmed)));
    return;
  }

  // `.gitignore` gains a line at the end; one that cannot be read or is a link stops the command
  // now, before anything is created at the service or written here.
  (void)read_gitignore(dir);

  output::debug_log("INIT", "authenticating for workspace init");
  const ServiceConnection service = connect();
  services::onboarding::ensure_authenticated(*service.auth, terminal);
  services::ApiClient& client = *service.client;

  const types::api::Organization organization = choose_organization(client, yes, terminal);
  terminal.out(fmt::format("   \u2192 Organization: {}\n", terminal.paint(shown(organization.name), kCyan)));

  std::string name = name_default;
  if (!yes) {
    std::optional<std::string> answer = terminal.ask_text("Workspace name", name_default);
    if (!answer) throw AppError::cancelled();
    name = std::move(*answer);
  }
  if (text::trim_white_space(name).empty()) throw AppError::other("Workspace name cannot be empty.");
  const std::string slug = slugify(name);
  // A name such as "---" is not blank yet has no letter or digit, so its slug is empty and it is
  // refused before the project is created.
  if (slug.empty()) throw AppError::other("Workspace name must contain at least one alphanumeric character.");
  output::debug_log("INIT", "workspace: name='{}' slug='{}'", name, slug);
  terminal.out(fmt::format("   \u2192 Slug: {}\n", terminal.paint(slug, kDimmed)));
  terminal.out("\n");
  terminal.out("Creating workspace...\n");

  // The project is created only after organisation, name and slug have passed their checks; its id
  // is needed for linking and for the local record.
  const types::api::Project project =
      services::create_project(client, organization.id, name, slug, std::nullopt, "workspace").data;
  output::debug_log("INIT", "created workspace project: id={}", project.id);
  terminal.out(fmt::format("   {} Created workspace: {}\n", terminal.paint("\u2713", kGreen),
                           terminal.paint(shown(project.name), kCyan)));

  const std::vector<WorkspaceRepo> repositories = find_repositories(dir);
  if (repositories.empty()) {
    terminal.out("\n");
    terminal.out(fmt::format("   {} {}\n", terminal.paint("i", kDimmed),
                             terminal.paint("No git repositories found in child directories.", kDimmed)));
    terminal.out(fmt::format("   Add repos later with {}\n", terminal.paint("vantrel code", kCyan)));
  } else {
    terminal.out("\n");
    terminal.out(fmt::format("Found {} repositories:\n", repositories.size()));
    for (const WorkspaceRepo& repo : repositories) {
      terminal.out(repo.remote_path ? fmt::format("   \u2022 {} ({})\n", shown(repo.name), shown(*repo.remote_path))
                                    : fmt::format("   \u2022 {}\n", shown(repo.name)));
    }
    // With `yes` linking goes ahead unasked. Declining skips linking only, while a prompt that
    // ends without an answer cancels the command.
    bool link = true;
    if (!yes) {
      terminal.out("\n");
      const std::optional<bool> answer = terminal.confirm("Link these repositories to the workspace?", true);
      if (!answer) throw AppError::cancelled();
      link = *answer;
    }
    if (link) {
      terminal.out("\n");
      const std::size_t linked = link_repositories(client, organization, project, repositories, terminal);
      if (linked > 0) {
        terminal.out(fmt::format(
            "   {}\n",
            terminal.paint(fmt::format("{} {} linked", linked, linked == 1 ? "repository" : "repositories"), kGreen)));
      }
    }
  }

  sync_stack_playbooks(service.client, organization, dir, repositories, terminal);

  // This record is what RepoCache::load finds on the next run, where its workspace entry stops a
  // second initialisation.
  const services::RepoCache record =
      services::RepoCache::for_workspace(project.id, organization.id, organization.slug, name);
  // Without this file later runs would not see a workspace here, so a failed save is an error; a
  // failed `.gitignore` update below is only logged.
  if (auto saved = record.save(dir); !saved) {
    throw AppError::other(fmt::format("Failed to write config: {}", saved.error().message()));
  }
  if (const std::error_code error = ignore_cache_directory(dir)) {
    output::debug_log("INIT", "failed to update .gitignore: {}", error.message());
  }

  terminal.out("\n");
  terminal.out(fmt::format("{} Workspace {} initialized!\n", terminal.paint("\u2713", kGreen),
                           terminal.paint(shown(name), kCyan)));
  terminal.out("\n");
  terminal.out(fmt::format("   Config: {}\n", terminal.paint(".vantrel/config.toml", kDimmed)));
  terminal.out(
      fmt::format("   Org:    {}\n",
                  terminal.paint(fmt::format("{} ({})", shown(organization.name), shown(organization.slug)), kDimmed)));
  terminal.out(fmt::format("   Type:   {}\n", terminal.paint("workspace", kCyan)));
  terminal.out("\n");
  terminal.out("Next steps:\n");
  terminal.out(fmt::format("  1. {} into a child repo to start coding\n", terminal.paint("cd", kCyan)));
  terminal.out(fmt::format("  2. Run {} to begin a session\n", terminal.paint("vantrel code", kCyan)));
}

}  // namespace vantrel::commands::init
