#pragma once
// The launch-time synchronisation of the organisation's and project's effective resources
// (agents, skills, commands, rules) into the repository's `.claude` directory.
//
//   SyncPaths paths = SyncPaths::make(api);
//   ResourceSyncOutcome outcome = resource_sync::sync_resources(paths, org, project_id, flush);
//   if (outcome.skipped) ... the service was unreachable; nothing was touched
//
// Each written file carries the frontmatter block of frontmatter.hpp. A local file whose stored
// content hash equals the hash of the service's content is left alone (local edits survive until
// the service changes); one that differs is backed up and replaced; a service answer that looks
// broken (one short line against a local file of 20 lines or more) is not applied. Local files of
// resources the service no longer lists are never touched.
//
// Service slugs become file names only when they are safe: a slug that config::safe_path_component
// would change is skipped with a debug line, and every target is checked to lie directly in its
// directory. Nothing is written through a symbolic link (sync_paths.hpp).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/sync/sync_paths.hpp"
#include "types/api/session_requests.hpp"
#include "types/resources/effective_resource.hpp"
#include "types/resources/enumerations.hpp"

namespace vantrel::services::resource_sync {

// The types synchronised, in this order.
inline constexpr types::resources::ResourceType synced_types[] = {
    types::resources::ResourceType::Agent, types::resources::ResourceType::Skill,
    types::resources::ResourceType::Command, types::resources::ResourceType::Rule};

// The largest local resource file read: 64 MiB.
inline constexpr std::size_t max_local_file_bytes = std::size_t{64} << 20;

// One effective resource the pass processed, written or not, in the service's order.
struct SyncedResource {
  std::string slug;
  std::optional<std::string> version_hash;
  bool backed_up = false;  // a backup of the local file was taken in this pass
  types::resources::ResourceType resource_type = types::resources::ResourceType::Agent;

  friend bool operator==(const SyncedResource&, const SyncedResource&) = default;
};

struct ResourceSyncOutcome {
  bool skipped = false;  // the service was unreachable: nothing was touched
  std::vector<SyncedResource> synced;
  std::vector<types::api::ResourceSnapshotEntry> snapshot;
  std::chrono::steady_clock::duration elapsed{};
  // The keys that changed on the service since the last pass (the probe); informational.
  std::vector<std::string> keys_needing_sync;
};

// The file of a resource under `claude_dir`: "{dir}/{slug}.md", or "skills/{slug}/SKILL.md".
std::filesystem::path target_path(const std::filesystem::path& claude_dir, types::resources::ResourceType type,
                                  std::string_view slug);

// "agent:code-reviewer".
std::string sync_key(types::resources::ResourceType type, std::string_view slug);

// Whether the service's content looks broken against the local text: trimmed, it holds no line
// feed and is shorter than 200 bytes, while the local text has 20 lines or more.
bool looks_broken(std::string_view service_content, std::string_view local_text);

// The session's resource snapshot: per resource its name, type, version hash and chain (the
// inheritance chain's tiers, or a single link of the resource itself when the chain is empty).
std::vector<types::api::ResourceSnapshotEntry> with_inheritance_chains(
    const std::vector<types::resources::EffectiveResource>& resources);

// The pass. `announce` is called once, after the probe and before the effective resources are
// fetched (the launch adds "Syncing resources..." and flushes its output there; an exception it
// throws ends the pass). Unreachable service (ConnectionFailed, ServerUnavailable, Network):
// skipped, with the debug line "skipped (offline): {}" under SYNC. Any other failure is thrown:
// the service's other errors unchanged, Io for file failures, Yaml for a frontmatter that cannot
// be written, Json for a broken hashes file. Files written before a failure stay.
ResourceSyncOutcome sync_resources(const SyncPaths& paths, std::string_view org,
                                   const std::optional<std::string>& project_id, const std::function<void()>& announce);

}  // namespace vantrel::services::resource_sync
