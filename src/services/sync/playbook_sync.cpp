/*
 * Runs detection, fetch, merge and document write in that order, collecting results in one
 * PlaybookSyncOutcome. A failed detection still leads to a fetch, a failed fetch ends the step
 * early, and a failed write keeps the conventions already merged.
 */
#include "services/sync/playbook_sync.hpp"

#include <fmt/format.h>

#include <utility>

#include "services/client/playbook_endpoints.hpp"
#include "services/sync/conventions.hpp"

namespace vantrel::services::playbook_sync {
namespace {

constexpr std::string_view playbook_sync_log = "SYNC";

}  // namespace

std::string fetch_warning(const AppError& error) {
  switch (error.kind()) {
    case AppError::Kind::Api:
      // Other API statuses, such as 500, leave the switch and get the general sentence with the
      // error's title.
      if (error.status() == 404) return "No playbooks found for detected stacks.";
      break;
    case AppError::Kind::ConnectionFailed:
      return "Could not reach vantrel API. Continuing without playbooks.";
    case AppError::Kind::ServerUnavailable:
      return "vantrel API temporarily unavailable. Continuing without playbooks.";
    case AppError::Kind::AuthExpired:
      return "Auth expired. Run 'vantrel auth login' to refresh.";
    case AppError::Kind::Network:
      return "Could not fetch playbooks (network issue). Using cached if available.";
    default:
      break;
  }
  return fmt::format("Playbooks unavailable: {}", error.title());
}

PlaybookSyncOutcome sync_playbooks(const SyncPaths& paths, std::string_view org,
                                   const std::function<StackDetection()>& detect) {
  const SyncHooks& hooks = paths.hooks;
  PlaybookSyncOutcome outcome;
  hooks.log(playbook_sync_log, "syncing playbooks...");
  try {
    outcome.stacks = detect().stacks;
  } catch (const std::exception&) {
    // The fetch below still runs, with an empty stack list.
    outcome.stacks.clear();
  }

  std::vector<types::api::Playbook> playbooks;
  try {
    playbooks = get_playbooks_for_stacks(*paths.api, org, outcome.stacks);
  } catch (const AppError& error) {
    hooks.log_error(playbook_sync_log, fmt::format("playbook fetch failed (non-fatal): {}", error.message()));
    outcome.warning = fetch_warning(error);
    // Returning here skips the document step, so a conventions document from an earlier launch
    // stays as it is.
    return outcome;
  }

  // Counted now because the merge takes the vector over.
  const std::size_t playbook_count = playbooks.size();
  outcome.conventions = resource_sync::merge_conventions(std::move(playbooks));
  if (playbook_count > 0) {
    // The second number is counted after merging: two playbooks of 10 conventions with 4 keys in
    // common give "2 playbooks (16 conventions)".
    outcome.status_item = fmt::format("{} {} ({} conventions)", playbook_count,
                                      playbook_count == 1 ? "playbook" : "playbooks", outcome.conventions.size());
  }
  try {
    resource_sync::sync_playbooks_md(paths, outcome.conventions);
    hooks.log(playbook_sync_log, "playbooks synced successfully");
  } catch (const AppError& error) {
    hooks.log_error(playbook_sync_log, fmt::format("playbook file sync failed (non-fatal): {}", error.message()));
    outcome.warning = "Could not write playbooks.md (file system error)";
    // The conventions stay in the outcome, so this flag is what tells a failed write from a good
    // one; playbook_cache::build returns no cache when its own document_failed is set.
    outcome.document_failed = true;
  }
  return outcome;
}

}  // namespace vantrel::services::playbook_sync
