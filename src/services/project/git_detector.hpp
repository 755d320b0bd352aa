#pragma once

// Which organisation and project a directory belongs to, and the state of its git work tree.
//
// Everything here only reads: it never prompts, never contacts the service, never writes a
// file and keeps nothing between calls. What it learns about git comes from running the `git`
// program (found on PATH) with an argument vector; a missing `git` reads like "no repository".
//
// Every function blocks its thread while git runs (no time limit); asynchronous code runs them
// on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::services {

// The organisation and project of a directory. `remote_url` is set exactly when the result
// came from the git remote (and then holds the remote URL without credentials); from
// `.agent/config.yml` it is none and `organization_slug` may be set.
struct DetectedProject {
  std::string org;
  std::string project;
  std::optional<std::string> organization_slug;
  std::optional<std::string> remote_url;

  bool operator==(const DetectedProject&) const = default;
};

// The git state of a work tree; each field stays none when the git run that fills it fails.
struct GitStatusSnapshot {
  std::optional<std::string> branch;      // none on a detached HEAD
  std::optional<std::string> commit;      // abbreviated hash of HEAD, at least 7 hex digits
  std::optional<std::uint32_t> ahead;     // commits on HEAD that its upstream lacks
  std::optional<std::uint32_t> behind;    // commits on the upstream that HEAD lacks
  std::optional<std::uint32_t> staged;    // entries with a change in the index
  std::optional<std::uint32_t> modified;  // entries with a change in the work tree
  std::optional<bool> dirty;              // any uncommitted change or untracked file

  bool operator==(const GitStatusSnapshot&) const = default;
};

namespace git_detector {

// The project of the current working directory: `.agent/config.yml` in that directory (not
// the repository's top level) when it names both `org` and `project` as strings, else the git
// remote of that directory. None when neither source names a project, also outside a
// repository or without git. Throws AppError: Io when the working directory is unknown or the
// file exists but cannot be read as UTF-8 text, Yaml when it is not one valid YAML document,
// and whatever detect_from_git_remote throws.
std::optional<DetectedProject> detect_project();

// The organisation and project named by the URL of the `origin` remote of `dir`, when it has
// the form git@host:org/project(.git) or http(s)://host/org/project(.git). None for any other
// form or when there is no such remote. Throws AppError Git only when a pattern cannot be built.
std::optional<DetectedProject> detect_from_git_remote(const std::filesystem::path& dir);

// The top-level directory of the work tree that holds `dir`, as git prints it: the same bytes,
// never decoded or trimmed (only git's closing line feed is dropped).
std::optional<std::filesystem::path> repo_toplevel(const std::filesystem::path& dir);

// The component that `path` lies in under the repository root `root`: the first path component
// below `root`, past the grouping folders apps, packages, services, src and lib, with api /
// server / backend read as "api", web / client / frontend / dashboard as "dashboard" and
// cli / cmd / tools as "cli". None when `root` is not a component-wise prefix of `path` or no
// component is left. Pure: nothing is normalised and no link is resolved.
std::optional<std::string> component_from_path(const std::filesystem::path& path, const std::filesystem::path& root);

// component_from_path of the current working directory under its repository's top level.
std::optional<std::string> detect_component();

// The branch, commit, change counts and ahead/behind counts of the work tree at `dir`. Never
// fails: outside a repository every field is none.
GitStatusSnapshot status_snapshot(const std::filesystem::path& dir);

}  // namespace git_detector
}  // namespace vantrel::services
