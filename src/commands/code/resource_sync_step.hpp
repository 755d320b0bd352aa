#pragma once

// The launch step that prepares the repository for the agent, between the registration check and
// the service session: the first-run welcome, the plug-in step, the organisation's resources
// written into `.claude`, the playbook conventions (`.claude/playbooks.md` and the conventions
// cache), the "synced" row, and the notice about local agents the service does not know.
//
//   ResourceSyncResult synced = code::sync_resources(options, ready, registration, buffer);
//   ... session create body: synced.resource_snapshot; hook handling: synced.playbook_cache
//
// Blocks the calling thread (the service, the files). The lines stay in the buffer, except those
// the welcome and "Syncing resources..." flush themselves. Ends the launch (throws AppError) only
// for a failing flush (Io) and a resource pass refused by the service; an unreachable service,
// files of the repository that cannot be written (a linked or read-only ".claude"), playbook
// trouble and discovery trouble are rows or debug lines.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands/code/code_flags.hpp"
#include "commands/code/pre_launch.hpp"
#include "commands/code/project_registration.hpp"
#include "output/output_buffer.hpp"
#include "output/terminal.hpp"
#include "services/client/api_client.hpp"
#include "services/project/stack_detector.hpp"
#include "services/sync/playbook_cache.hpp"
#include "services/sync/sync_paths.hpp"
#include "types/api/session_requests.hpp"

namespace vantrel::commands::code {

// The project of the launch as this step sees it.
struct LaunchProject {
  std::string org;  // used in service paths and queries
  std::string project_slug;
  std::optional<std::string> project_id;
  bool linked = false;  // tied to a service project (found, registered now, or known offline)
};

// From the registration: `org_id` gives `org`, `registered` gives `linked`.
LaunchProject launch_project_from(const ProjectRegistration& registration);

struct ResourceSyncResult {
  std::vector<types::api::ResourceSnapshotEntry> resource_snapshot;  // empty without a complete pass
  std::optional<services::PlaybookCache> playbook_cache;
};

// What the step uses of the world; tests replace it.
struct ResourceSyncSeams {
  output::Terminal* terminal = nullptr;  // the plug-in step's questions; null: the process's own
  std::filesystem::path cache_dir;       // the marker files' directory; empty: config::cache_dir()
  // Writes the buffer out and empties it; empty: OutputBuffer::flush to standard output.
  std::function<std::error_code(output::OutputBuffer&)> flush;
  // The language-server plug-in step; empty: code_lsp::offer_lsp_plugin with this step's cache
  // directory and flush. Called with the quiet flag, the headless prompt and the buffer; may throw.
  std::function<void(bool quiet, const std::optional<std::string>& headless_prompt, output::OutputBuffer&)>
      offer_lsp_plugin;
  std::function<services::StackDetection()> detect_stacks;  // empty: the working directory's
  services::SyncHooks hooks = services::SyncHooks::system();
};

// The hint under the "sync" row when the repository's files could not be written.
inline constexpr std::string_view kUnwritableSyncHint =
    "team resources not synced \u2014 make it a real, writable directory or file of the repository (not a "
    "symbolic link) to receive them";

// Marker files in the cache directory.
inline constexpr std::string_view kFirstRunMarker = "first-run-completed.txt";
inline constexpr std::string_view kDiscoveryMarker = "discovery-shown.txt";

// The step. Nothing at all (no output, file or request) for a project that is not linked.
ResourceSyncResult sync_resources(const std::shared_ptr<services::ApiClient>& api, const LaunchProject& project,
                                  bool quiet, const std::optional<std::string>& headless_prompt,
                                  output::OutputBuffer& buffer, const ResourceSyncSeams& seams = {});

// The same with the session run's values; --disable-lsp leaves the plug-in step out.
ResourceSyncResult sync_resources(const CodeSessionOptions& options, const PreLaunchContext& ready,
                                  const ProjectRegistration& registration, output::OutputBuffer& buffer,
                                  const ResourceSyncSeams& seams = {});

}  // namespace vantrel::commands::code
