#include "services/project/git_detector.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "errors/app_error.hpp"
#include "runtime/process.hpp"
#include "services/project/agent_config_file.hpp"
#include "services/project/git_status_parse.hpp"
#include "text/url_credentials.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::services::git_detector {
namespace {

namespace fs = std::filesystem;

// Standard output of one git run in `dir`, decoded as UTF-8 (invalid bytes replaced); none
// when git could not be started or exited with a status other than 0. Standard error is
// captured so that nothing reaches the terminal, and never read.
std::optional<std::string> run_git_untrimmed(const fs::path& dir, const std::vector<std::string>& args) {
  auto result = runtime::run_process("git", args, {.cwd = dir});
  if (!result.succeeded()) return std::nullopt;
  return text::decode_utf8_lossy(result.stdout_text);
}

std::optional<std::string> run_git(const fs::path& dir, const std::vector<std::string>& args) {
  auto output = run_git_untrimmed(dir, args);
  if (!output) return std::nullopt;
  return std::string(text::trim_white_space(*output));
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The two remote forms that name an organisation and a project, tried in this order. A
// trailing ".git" is left out of the project (the lazy capture gives way to the suffix).
const std::array<const RE2*, 2>& remote_patterns() {
  static const RE2 ssh_form("^git@[^:]+:([^/]+)/([^/]+?)(?:\\.git)?$");
  static const RE2 web_form("^https?://[^/]+/([^/]+)/([^/]+?)(?:\\.git)?$");
  static const std::array<const RE2*, 2> patterns{&ssh_form, &web_form};
  return patterns;
}

std::optional<DetectedProject> project_from_remote_url(const std::string& remote_url) {
  for (const RE2* pattern : remote_patterns()) {
    if (!pattern->ok()) throw AppError::git(pattern->error());
    std::string org;
    std::string project;
    if (RE2::PartialMatch(remote_url, *pattern, &org, &project)) {
      return DetectedProject{.org = std::move(org),
                             .project = std::move(project),
                             .organization_slug = std::nullopt,
                             .remote_url = remote_url};
    }
  }
  return std::nullopt;
}

// The names of a path's components. Like the iteration of std::filesystem::path, but a
// trailing separator adds no empty name and a "." inside the path is no component.
std::vector<std::string> component_names(const fs::path& path) {
  std::vector<std::string> names;
  for (const auto& part : path) {
    const std::string& name = part.native();
    if (name.empty() || (name == "." && !names.empty())) continue;
    names.push_back(name);
  }
  return names;
}

std::optional<std::string> component_name(const std::string& name) {
  static const std::array<std::string_view, 5> grouping{"apps", "packages", "services", "src", "lib"};
  static const std::array<std::pair<std::string_view, std::string_view>, 10> aliases{{
      {"api", "api"},
      {"server", "api"},
      {"backend", "api"},
      {"web", "dashboard"},
      {"client", "dashboard"},
      {"frontend", "dashboard"},
      {"dashboard", "dashboard"},
      {"cli", "cli"},
      {"cmd", "cli"},
      {"tools", "cli"},
  }};
  for (auto skipped : grouping) {
    if (name == skipped) return std::nullopt;
  }
  for (auto [alias, component] : aliases) {
    if (name == alias) return std::string(component);
  }
  return name;
}

}  // namespace

std::optional<DetectedProject> detect_project() {
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (error) throw AppError::io(error);
  if (auto from_file = read_agent_config_project(cwd)) return from_file;
  return detect_from_git_remote(cwd);
}

std::optional<DetectedProject> detect_from_git_remote(const fs::path& dir) {
  auto output = non_empty(run_git(dir, {"config", "--get", "remote.origin.url"}));
  if (!output) return std::nullopt;
  // Credentials in the URL (https://user:token@host/...) never leave this function.
  return project_from_remote_url(text::strip_url_credentials(*output));
}

std::optional<fs::path> repo_toplevel(const fs::path& dir) {
  // The path exactly as git names it: the bytes of a name that is not UTF-8, and spaces that
  // belong to it, are part of the path. Only the line feed git ends its output with goes.
  auto result = runtime::run_process("git", {"rev-parse", "--show-toplevel"}, {.cwd = dir});
  if (!result.succeeded()) return std::nullopt;
  std::string_view output = result.stdout_text;
  if (output.ends_with('\n')) output.remove_suffix(1);
  if (output.empty()) return std::nullopt;
  return fs::path(output);
}

std::optional<std::string> component_from_path(const fs::path& path, const fs::path& root) {
  auto path_names = component_names(path);
  auto root_names = component_names(root);
  if (root_names.size() > path_names.size()) return std::nullopt;
  if (!std::equal(root_names.begin(), root_names.end(), path_names.begin())) return std::nullopt;
  for (size_t i = root_names.size(); i < path_names.size(); ++i) {
    if (!text::is_valid_utf8(path_names[i])) continue;
    if (auto component = component_name(path_names[i])) return component;
  }
  return std::nullopt;
}

std::optional<std::string> detect_component() {
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (error) return std::nullopt;
  auto top = repo_toplevel(cwd);
  if (!top) return std::nullopt;
  return component_from_path(cwd, *top);
}

GitStatusSnapshot status_snapshot(const fs::path& dir) {
  GitStatusSnapshot snapshot;
  auto branch = non_empty(run_git(dir, {"rev-parse", "--abbrev-ref", "HEAD"}));
  if (branch && *branch != "HEAD") snapshot.branch = std::move(branch);
  snapshot.commit = non_empty(run_git(dir, {"rev-parse", "--short=7", "HEAD"}));

  if (auto status = run_git_untrimmed(dir, {"status", "--porcelain"})) {
    PorcelainCounts counts = count_porcelain_status(*status);
    snapshot.staged = counts.staged;
    snapshot.modified = counts.modified;
    snapshot.dirty = counts.dirty;
  }
  if (auto counts = run_git(dir, {"rev-list", "--left-right", "--count", "@{upstream}...HEAD"})) {
    AheadBehind ahead_behind = parse_left_right_counts(*counts);
    snapshot.ahead = ahead_behind.ahead;
    snapshot.behind = ahead_behind.behind;
  }
  return snapshot;
}

}  // namespace vantrel::services::git_detector
