#pragma once
// The playbook step of a launch: the organisation's playbooks for the stacks detected in the
// working directory, their conventions merged and written as the conventions document. Nothing
// here ends the launch: failures become the launch's warning text and debug lines.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/app_error.hpp"
#include "services/project/stack_detector.hpp"
#include "services/sync/sync_paths.hpp"
#include "types/api/playbook.hpp"

namespace vantrel::services::playbook_sync {

struct PlaybookSyncOutcome {
  std::vector<std::string> stacks;                          // detected (empty when detection failed)
  std::vector<types::api::PlaybookConvention> conventions;  // merged; empty when the fetch failed
  std::optional<std::string> status_item;                   // "2 playbooks (14 conventions)"
  std::optional<std::string> warning;                       // the launch's warning row, when set
  bool document_failed = false;                             // the conventions document could not be written
};

// The warning for a failed playbook fetch: 404, ConnectionFailed, ServerUnavailable, AuthExpired
// and Network have their own sentences; anything else is "Playbooks unavailable: {title}".
std::string fetch_warning(const AppError& error);

// The step: "syncing playbooks..." (SYNC), stack detection (`detect`; a failure counts as no
// stacks), the playbooks for those stacks, then merge, status item and the conventions document
// (also with no conventions). A fetch failure logs "playbook fetch failed (non-fatal): {}" and
// sets the warning by fetch_warning; a document failure logs "playbook file sync failed
// (non-fatal): {}" and sets "Could not write playbooks.md (file system error)".
PlaybookSyncOutcome sync_playbooks(
    const SyncPaths& paths, std::string_view org,
    const std::function<StackDetection()>& detect = stack_detector::detect_in_current_dir);

}  // namespace vantrel::services::playbook_sync
