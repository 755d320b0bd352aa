/*
 * Copies the effective resources of an organisation and project into the local directory tree, one
 * file per resource. A pass first compares the service's change times with the record of the last
 * pass, then fetches the effective resources and takes each through the slug check, the comparison
 * with its local file, the backup and the write. Two lists grow along the way: one reports to the
 * caller, the other feeds the new record and the snapshot after the loop. The probe has to run
 * before that record is saved, or it would compare the service with the pass that is still
 * running.
 */
#include "services/sync/resource_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "config/path_component.hpp"
#include "errors/app_error.hpp"
#include "json/json.hpp"
#include "services/client/resource_endpoints.hpp"
#include "services/sync/backup.hpp"
#include "services/sync/checksum.hpp"
#include "services/sync/frontmatter.hpp"
#include "services/sync/sync_cache.hpp"
#include "text/debug_quote.hpp"
#include "text/sha256.hpp"
#include "text/white_space.hpp"

namespace vantrel::services::resource_sync {
namespace {

namespace fs = std::filesystem;
using types::resources::EffectiveResource;
using types::resources::ResourceType;

constexpr std::string_view resource_sync_log = "SYNC";

std::string_view directory_of(ResourceType type) {
  switch (type) {
    case ResourceType::Agent:
      return "agents";
    case ResourceType::Skill:
      return "skills";
    case ResourceType::Command:
      return "commands";
    case ResourceType::Tool:
      return "tools";
    case ResourceType::Workflow:
      return "workflows";
    case ResourceType::Rule:
      return "rules";
    case ResourceType::Playbook:
      return "playbooks";
  }
  // Reached only by a value outside the enumerators above, since each of their cases returns.
  return "resources";
}

// These three kinds turn a failed fetch into a skipped pass; sync_resources rethrows any other
// AppError.
bool is_unreachable(const AppError& error) {
  return error.is(AppError::Kind::ConnectionFailed) || error.is(AppError::Kind::ServerUnavailable) ||
         error.is(AppError::Kind::Network);
}

// Whether the target built from the slug lies where it should: directly in its type's directory,
// or for a skill in its own folder there.
bool target_stays_inside(const fs::path& claude_dir, ResourceType type, const fs::path& target) {
  // For an agent with slug "a/b" the target is agents/a/b.md, whose parent is agents/a and not
  // agents, so it is refused. For a skill the folder is judged instead of the file: slug ".."
  // gives skills/../SKILL.md, whose folder name ".." is_direct_child rejects.
  const fs::path type_dir = claude_dir / directory_of(type);
  if (type == ResourceType::Skill) {
    return target.filename() == "SKILL.md" && is_direct_child(target.parent_path(), type_dir);
  }
  return is_direct_child(target, type_dir);
}

// The probe of the previous state: which keys changed on the service since the last pass.
// Nothing of it decides what is written; every failure leaves the list empty.
std::vector<std::string> probe_previous_state(const SyncPaths& paths, std::string_view org,
                                              const std::optional<std::string>& project_id) {
  try {
    const std::vector<types::resources::Resource> listed =
        list_resources(*paths.api, {.org_id = std::string(org), .project_id = project_id});
    std::vector<std::pair<std::string, json::DateTime>> entries;
    for (const types::resources::Resource& resource : listed) {
      // A resource without a change time cannot be compared and is left out of the probe's list.
      if (resource.updated_at)
        entries.emplace_back(sync_key(resource.resource_type, resource.slug), *resource.updated_at);
    }
    // Without a record from an earlier pass, every entry collected above is returned as needing a
    // sync.
    return sync_cache::agents_needing_sync(entries, sync_cache::load(paths.last_sync_path));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// Only joins the parts and checks nothing. An absolute slug such as "/etc/x" would replace the
// base altogether, because the path operator drops the left side, so sync_resources tests the
// result with target_stays_inside before using it.
fs::path target_path(const fs::path& claude_dir, ResourceType type, std::string_view slug) {
  const fs::path dir = claude_dir / directory_of(type);
  if (type == ResourceType::Skill) return dir / std::string(slug) / "SKILL.md";
  return dir / fmt::format("{}.md", slug);
}

// The probe, the hashes file and the saved record share this key. A change of its form would leave
// the entries of existing files unmatched.
std::string sync_key(ResourceType type, std::string_view slug) {
  return fmt::format("{}:{}", json::word_of(type), slug);
}

bool looks_broken(std::string_view service_content, std::string_view local_text) {
  const std::string_view trimmed = text::trim_white_space(service_content);
  if (trimmed.find('\n') != std::string_view::npos || trimmed.size() >= 200) return false;
  // Counts line feeds, plus one for a last line without one: 19 line feeds followed by unfinished
  // text make 20 lines, while 19 with nothing after them stay at 19. An empty text has no lines.
  std::size_t lines = static_cast<std::size_t>(std::count(local_text.begin(), local_text.end(), '\n'));
  if (!local_text.empty() && local_text.back() != '\n') ++lines;
  return lines >= 20;
}

std::vector<types::api::ResourceSnapshotEntry> with_inheritance_chains(
    const std::vector<EffectiveResource>& resources) {
  std::vector<types::api::ResourceSnapshotEntry> snapshot;
  snapshot.reserve(resources.size());
  for (const EffectiveResource& resource : resources) {
    types::api::ResourceSnapshotEntry entry{.name = resource.name,
                                            .resource_type = resource.resource_type,
                                            .effective_version_hash = resource.effective_version_hash,
                                            .chain = {}};
    for (const types::resources::InheritanceChainItem& item : resource.inheritance_chain) {
      entry.chain.push_back(
          {.tier = item.owner_type, .resource_id = item.resource_id, .version_hash = item.version_hash});
    }
    // A resource that inherits from nothing still gets one link, built from its own owner, id and
    // effective hash, so no snapshot entry leaves here with an empty chain.
    if (entry.chain.empty()) {
      entry.chain.push_back(
          {.tier = resource.owner_type, .resource_id = resource.id, .version_hash = resource.effective_version_hash});
    }
    snapshot.push_back(std::move(entry));
  }
  return snapshot;
}

ResourceSyncOutcome sync_resources(const SyncPaths& paths, std::string_view org,
                                   const std::optional<std::string>& project_id,
                                   const std::function<void()>& announce) {
  const SyncHooks& hooks = paths.hooks;
  ResourceSyncOutcome outcome;
  outcome.keys_needing_sync = probe_previous_state(paths, org, project_id);

  if (announce) announce();
  // Started after the probe and the announcement, so the reported time covers neither.
  const auto started = std::chrono::steady_clock::now();

  std::vector<EffectiveResource> resources;
  try {
    resources = list_effective_resources(
        *paths.api, {.org_id = std::string(org),
                     .project_id = project_id,
                     .resource_types = std::vector<ResourceType>(std::begin(synced_types), std::end(synced_types))});
  } catch (const AppError& error) {
    // Only an unreachable service is tolerated. The return below comes before any file is touched,
    // so the previous record stays as it was.
    if (!is_unreachable(error)) throw;
    hooks.log(resource_sync_log, fmt::format("skipped (offline): {}", error.message()));
    outcome.skipped = true;
    outcome.elapsed = std::chrono::steady_clock::now() - started;
    return outcome;
  }

  std::vector<EffectiveResource> processed;
  processed.reserve(resources.size());
  for (EffectiveResource& resource : resources) {
    const std::string& slug = resource.slug;
    const fs::path target = target_path(paths.claude_dir, resource.resource_type, slug);
    // The slug is refused, not repaired, when cleaning would alter it. A refused resource is
    // absent from the result, the snapshot and the new record alike.
    if (config::safe_path_component(slug) != slug ||
        !target_stays_inside(paths.claude_dir, resource.resource_type, target)) {
      hooks.log(resource_sync_log, fmt::format("skipping {} with an unsafe slug {}: it cannot name a file",
                                               json::word_of(resource.resource_type), text::debug_quoted(slug)));
      continue;
    }

    const std::string key = sync_key(resource.resource_type, slug);
    const std::string content_hash = text::sha256_hex(resource.effective_content);
    SyncedResource synced{.slug = slug,
                          .version_hash = resource.effective_version_hash,
                          .backed_up = false,
                          .resource_type = resource.resource_type};

    // The directory is checked before anything is read from it: a linked directory could hold
    // a file from outside the repository that a backup would copy in.
    ensure_real_directory(target.parent_path());
    if (std::optional<std::string> local = read_sync_file(target, max_local_file_bytes)) {
      // Compares the hash stored in the local file's frontmatter, not a hash of its present text.
      // A body edited by hand under an unchanged stored hash therefore counts as current, and no
      // file is written even if the version hash has moved on.
      if (parse_frontmatter(*local) == content_hash) {
        outcome.synced.push_back(std::move(synced));
        processed.push_back(std::move(resource));
        continue;
      }
      // Tested before the backup, so a refused answer leaves the local file alone and makes no
      // backup. The resource still counts as processed and enters the record and the snapshot.
      if (looks_broken(resource.effective_content, *local)) {
        hooks.log(resource_sync_log, fmt::format("Skipping sync for '{}': API content is a single short line but local "
                                                 "file is substantial (possible corrupted server content)",
                                                 slug));
        outcome.synced.push_back(std::move(synced));
        processed.push_back(std::move(resource));
        continue;
      }
      // Has to precede the write, which replaces the only other copy of the local text. An
      // exception here ends the pass with that file still in place.
      backup::create_backup(paths.backup_dir, *local, slug, hooks.now());
      synced.backed_up = true;
    }

    // The stored hash is that of the service's content alone, without the frontmatter, because the
    // next pass compares it with a hash computed the same way.
    const std::string file_text =
        merge_frontmatter(resource.effective_content, resource.effective_version_hash, content_hash, hooks.log);
    write_sync_file(target, file_text);
    // Recorded only once the file is written, so a failed write leaves no hash for content that
    // never reached the disk.
    checksum::save_hash(paths.hashes_path, key, content_hash);
    outcome.synced.push_back(std::move(synced));
    // The slug above is a reference into this resource, so the move has to be the last step of the
    // iteration.
    processed.push_back(std::move(resource));
  }

  // The record is built afresh from this pass and saved only when the loop has finished. An
  // exception in the loop leaves the earlier record on disk, and keys not processed this time drop
  // out.
  types::api::SyncCache cache{.last_sync = json::DateTime::from_time_point(hooks.now()), .agents = {}};
  for (const EffectiveResource& resource : processed) {
    cache.agents.push_back({.name = sync_key(resource.resource_type, resource.slug),
                            .synced_at = json::DateTime::from_time_point(hooks.now())});
  }
  sync_cache::save(paths.last_sync_path, cache);

  outcome.snapshot = with_inheritance_chains(processed);
  outcome.elapsed = std::chrono::steady_clock::now() - started;
  return outcome;
}

}  // namespace vantrel::services::resource_sync
