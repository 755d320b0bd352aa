/*
 * Brings an organisation's resources and playbook conventions into the working directory and
 * reports the outcome as rows in the output buffer. The resource pass and the playbook pass run
 * one after the other on the same SyncPaths, and both add to one list of items that becomes the
 * summary row. Before them come the welcome and the plug-in offer, after them the notice about
 * local agents. The overload taking session options only translates them for the other one. Marker
 * files in the cache directory carry state from one launch to the next.
 */
#include "commands/code/resource_sync_step.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "commands/code_lsp/lsp_offer.hpp"
#include "config/directories.hpp"
#include "errors/app_error.hpp"
#include "output/color.hpp"
#include "output/terminal_text.hpp"
#include "runtime/atomic_file.hpp"
#include "services/sync/playbook_sync.hpp"
#include "services/sync/resource_discovery.hpp"
#include "services/sync/resource_sync.hpp"
#include "text/utf8.hpp"

namespace vantrel::commands::code {
namespace {

namespace fs = std::filesystem;
using output::Color;
using output::paint;
using output::RowKind;
using types::resources::ResourceType;

// Serves as an existence test. stat follows symbolic links, so a dangling link counts as absent,
// as does a path that may not be examined.
bool metadata_readable(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

fs::path cache_dir_of(const ResourceSyncSeams& seams) {
  return seams.cache_dir.empty() ? config::cache_dir() : seams.cache_dir;
}

// Markers are best-effort: failures are ignored.
void write_marker(const fs::path& dir, std::string_view name, std::string_view content) {
  std::error_code ignored;
  // On a first run the cache directory may not exist yet. An error here needs no handling of its
  // own, because the write below is best-effort as well.
  fs::create_directories(dir, ignored);
  (void)runtime::write_file_atomically(dir / name, content);
}

// Writes through the seam's function when one is set, else through the buffer itself, and turns a
// returned error code into an Io AppError.
void flush(output::OutputBuffer& buffer, const ResourceSyncSeams& seams) {
  const std::error_code error = seams.flush ? seams.flush(buffer) : buffer.flush();
  if (error) throw AppError::io(error);
}

void welcome(output::OutputBuffer& buffer, const ResourceSyncSeams& seams) {
  const fs::path dir = cache_dir_of(seams);
  // The marker makes the welcome appear once per cache directory; deleting the file brings it
  // back.
  if (metadata_readable(dir / kFirstRunMarker)) return;
  const std::string arrow = paint("\u2192", {Color::BrightBlack});
  buffer.blank().item("Welcome to vantrel!").blank();
  buffer.line(1, "Recommended agents are now available:");
  buffer.line(1, fmt::format("  {} {} Your onboarding buddy for vantrel features", arrow,
                             paint("vantrel-guide:", {Color::Cyan})));
  buffer.line(1, fmt::format("  {} {} Coordinates complex multi-step tasks", arrow,
                             paint("task-orchestrator:", {Color::Cyan})));
  buffer.blank();
  buffer.line(1, paint("These platform agents are available via inheritance.", {Color::BrightBlack}));
  // Sent out now so that the welcome is on screen before the plug-in step asks its questions. The
  // marker follows the flush: if writing fails, the exception leaves it unset and the next launch
  // tries again.
  flush(buffer, seams);
  write_marker(dir, kFirstRunMarker, "completed");
}

// "3 agents", "1 skill", … for agent, skill, command and rule, in that order, when not zero.
std::vector<std::string> resource_items(const std::vector<services::resource_sync::SyncedResource>& synced) {
  struct Noun {
    ResourceType type;
    std::string_view one;
    std::string_view many;
  };
  // The order of this table is the order of the items in the row. A resource of a type not listed
  // here is not counted.
  constexpr std::array<Noun, 4> nouns{{{ResourceType::Agent, "agent", "agents"},
                                       {ResourceType::Skill, "skill", "skills"},
                                       {ResourceType::Command, "command", "commands"},
                                       {ResourceType::Rule, "rule", "rules"}}};
  std::vector<std::string> items;
  for (const Noun& noun : nouns) {
    // Two agents and one rule, for example, give {"2 agents", "1 rule"}: the zero counts for
    // skills and commands are left out.
    const auto count = std::count_if(synced.begin(), synced.end(),
                                     [&](const auto& resource) { return resource.resource_type == noun.type; });
    if (count > 0) items.push_back(fmt::format("{} {}", count, count == 1 ? noun.one : noun.many));
  }
  return items;
}

// {"2 agents", "1 rule"} becomes "2 agents, 1 rule"; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i > 0 ? ", " : "") + items[i];
  return text;
}

std::string synced_detail(const services::resource_sync::SyncedResource& resource) {
  std::string line = paint(output::without_control_characters(resource.slug), {Color::Cyan});
  if (resource.version_hash) {
    // Seven characters are enough to recognise a version. Control characters are removed after the
    // cut, so a hash containing some is shown shorter.
    const std::string shown = output::without_control_characters(text::first_characters(*resource.version_hash, 7));
    line += paint(fmt::format(" ({})", shown), {Color::BrightBlack});
  }
  if (resource.backed_up) line += paint(" [backed up]", {Color::Yellow});
  return line;
}

// Purely informative: a missing agents directory or an empty result adds no row, and an AppError
// from the discovery is logged instead of thrown, so it cannot end the launch. The directory is
// relative, so it is the one under the working directory.
void discovery_notice(const std::shared_ptr<services::ApiClient>& api, const LaunchProject& project,
                      output::OutputBuffer& buffer, const ResourceSyncSeams& seams) {
  const fs::path agents_dir = fs::path(".claude") / "agents";
  if (!metadata_readable(agents_dir)) return;
  std::vector<services::DiscoveredResource> found;
  try {
    found = services::resource_discovery::discover_local_resources(project.org, project.project_slug, agents_dir, *api,
                                                                   ResourceType::Agent);
  } catch (const AppError& error) {
    seams.hooks.log_error("DISCOVERY", fmt::format("Failed to discover: {}", error.message()));
    return;
  }
  if (found.empty()) return;

  buffer.check_with_detail(
      "unsynced", RowKind::Warning,
      fmt::format("{} local resources  {}  {}", found.size(), paint("\u2192", {Color::BrightBlack}),
                  paint("vantrel resources import", {Color::Cyan})));
  // With five agents found, level 3 lists all five, level 2 lists two and adds "... and 3 more",
  // and lower levels show just the row with the count.
  const std::size_t listed = buffer.level >= 3   ? found.size()
                             : buffer.level >= 2 ? std::min<std::size_t>(2, found.size())
                                                 : 0;
  for (std::size_t i = 0; i < listed; ++i) buffer.detail(2, output::without_control_characters(found[i].name));
  if (buffer.level >= 2 && listed < found.size()) {
    buffer.detail(2, paint(fmt::format("... and {} more", found.size() - listed), {Color::BrightBlack}));
  }
  write_marker(cache_dir_of(seams), kDiscoveryMarker, "shown");
}

}  // namespace

LaunchProject launch_project_from(const ProjectRegistration& registration) {
  return {.org = registration.org_id,
          .project_slug = registration.project_slug,
          .project_id = registration.project_id,
          .linked = registration.registered};
}

ResourceSyncResult sync_resources(const std::shared_ptr<services::ApiClient>& api, const LaunchProject& project,
                                  bool quiet, const std::optional<std::string>& headless_prompt,
                                  output::OutputBuffer& buffer, const ResourceSyncSeams& seams) {
  ResourceSyncResult result;
  if (!project.linked) return result;

  welcome(buffer, seams);
  if (seams.offer_lsp_plugin) {
    seams.offer_lsp_plugin(quiet, headless_prompt, buffer);
  } else {
    code_lsp::offer_lsp_plugin(quiet, headless_prompt, buffer,
                               {.terminal = seams.terminal, .cache_dir = seams.cache_dir, .flush = seams.flush});
  }

  services::SyncPaths paths = services::SyncPaths::make(api);
  // Replaced before either pass runs, so that both log through the hooks this step was given.
  paths.hooks = seams.hooks;

  // The files of the repository may be out of reach (a linked or read-only ".claude", a linked
  // agent file): nothing is written through a link, the resources are left out and the agent
  // starts all the same.
  services::resource_sync::ResourceSyncOutcome pass;
  std::optional<std::string> unwritable;
  try {
    // The line is printed from a callback, so it appears only if the pass calls it, and it is
    // flushed at once instead of waiting for the end of the work.
    pass = services::resource_sync::sync_resources(paths, project.org, project.project_id, [&] {
      buffer.line(2, "Syncing resources...");
      flush(buffer, seams);
    });
  } catch (const AppError& error) {
    // Only file trouble is turned into a warning. Any other failure, such as a refusal by the
    // service, is thrown on.
    if (!error.is(AppError::Kind::Io)) throw;
    seams.hooks.log_error("SYNC", fmt::format("resource sync skipped: {}", error.message()));
    unwritable = output::without_control_characters(error.detail());
  }
  std::vector<std::string> items;
  // Tested first, because after an Io failure `pass` was never assigned and its fields say nothing
  // about the outcome. The snapshot is taken over only in the last branch, after a complete pass.
  if (unwritable) {
    buffer.check_with_detail("sync", RowKind::Warning, fmt::format("skipped: {}", *unwritable));
    buffer.detail(1, paint(std::string(kUnwritableSyncHint), {Color::BrightBlack}));
  } else if (pass.skipped) {
    buffer.check_with_detail("sync", RowKind::Warning, "skipped (API unavailable, using local resources)");
  } else {
    items = resource_items(pass.synced);
    result.resource_snapshot = pass.snapshot;
  }

  // Runs even when the resource pass was skipped or could not write. An empty `detect_stacks`
  // selects the overload that does its own detection.
  const services::playbook_sync::PlaybookSyncOutcome playbooks =
      seams.detect_stacks ? services::playbook_sync::sync_playbooks(paths, project.org, seams.detect_stacks)
                          : services::playbook_sync::sync_playbooks(paths, project.org);
  if (playbooks.status_item) items.push_back(*playbooks.status_item);
  // Whether the playbook pass gave a warning is handed over along with the conventions, so the
  // cache is not built from the conventions alone.
  result.playbook_cache = services::playbook_cache::build(playbooks.conventions, playbooks.warning.has_value(),
                                                          project.org, project.project_id, *api, paths.hooks);

  // Measures the resource pass alone, without the playbooks. It is shown from level 2 on with one
  // decimal, so 1.26 seconds reads "1.3s".
  const double seconds = std::chrono::duration<double>(pass.elapsed).count();
  const std::optional<std::string> elapsed =
      buffer.level >= 2 ? std::optional<std::string>(fmt::format("{:.1f}s", seconds)) : std::nullopt;
  if (items.empty()) {
    // After a write failure the "sync" warning already tells the outcome, and "up to date" would
    // contradict it.
    if (!unwritable) buffer.check_with_detail("synced", RowKind::Muted, "up to date", elapsed);
  } else {
    buffer.check_with_detail("synced", RowKind::Success, joined(items), elapsed);
  }

  if (buffer.level >= 2) {
    if (!pass.skipped) {
      for (const auto& resource : pass.synced) buffer.detail(2, synced_detail(resource));
    }
    for (const std::string& stack : playbooks.stacks) buffer.detail(2, paint(stack, {Color::Cyan}));
    // The file is named only when there are conventions and the pass gave no warning.
    if (!playbooks.conventions.empty() && !playbooks.warning) {
      buffer.detail(2, paint(".claude/playbooks.md", {Color::BrightBlack}));
    }
  }
  // Kept outside the level check above, so the warning is added at low output levels too.
  if (playbooks.warning) buffer.check_with_detail("warning", RowKind::Warning, *playbooks.warning);

  discovery_notice(api, project, buffer, seams);
  return result;
}

ResourceSyncResult sync_resources(const CodeSessionOptions& options, const PreLaunchContext& ready,
                                  const ProjectRegistration& registration, output::OutputBuffer& buffer,
                                  const ResourceSyncSeams& seams) {
  // The plug-in step is switched off by a function that does nothing, set on a copy because
  // `seams` is const. Leaving the member empty would not do: sync_resources takes an empty
  // function as a request for the default step.
  if (!options.disable_lsp)
    return sync_resources(ready.api, launch_project_from(registration), options.quiet, options.prompt, buffer, seams);
  ResourceSyncSeams without_plugin_step = seams;
  without_plugin_step.offer_lsp_plugin = [](bool, const std::optional<std::string>&, output::OutputBuffer&) {};
  return sync_resources(ready.api, launch_project_from(registration), options.quiet, options.prompt, buffer,
                        without_plugin_step);
}

}  // namespace vantrel::commands::code
