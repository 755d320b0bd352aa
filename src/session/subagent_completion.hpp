#pragma once
// The background work for finished subagents: one completion task per session reads the
// tracker's CompletedSubagent messages in order, sends each subagent's statistics and starts a
// detached summary task for every subagent that left a transcript and is not a warm-up. Nothing
// reaches the terminal; everything goes to the debug log.
//
//   auto briefs = std::make_shared<BriefService>(rt, client);
//   std::future<void> done = spawn_subagent_completion(rt, launch.completed, client, org_id, briefs);

#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "runtime/runtime.hpp"
#include "runtime/unbounded_channel.hpp"
#include "services/client/api_client.hpp"
#include "session/brief_service.hpp"
#include "session/subagent_tracker.hpp"
#include "types/api/subagent_update.hpp"

namespace vantrel::session {

// An item that marks a warm-up subagent: "\"content\": \"Warmup\"" or "\"content\":\"Warmup\"".
bool is_warmup_item(std::string_view item);

// The statistics update of a finished subagent (no summary, no brief version).
types::api::UpdateSubagentRequest subagent_stats_request(const CompletedSubagent& done);

// Asks for the subagent-summary brief, summarises the transcript with it and uploads the
// summary (redacted) with the brief's version id.
runtime::Task<void> subagent_summary_task(runtime::Runtime& runtime, std::string agent_id,
                                          std::filesystem::path transcript, std::string org_id,
                                          std::string service_session_id, std::shared_ptr<BriefService> briefs,
                                          std::shared_ptr<services::ApiClient> client);

// Handles the messages one at a time until the channel closes.
runtime::Task<void> subagent_completion_task(runtime::Runtime& runtime,
                                             runtime::UnboundedReceiver<CompletedSubagent> completed,
                                             std::shared_ptr<services::ApiClient> client, std::string org_id,
                                             std::shared_ptr<BriefService> briefs);

// Takes the receiver out of `completed` (leaving a closed, empty one) and starts the completion
// task on `runtime`.
std::future<void> spawn_subagent_completion(runtime::Runtime& runtime,
                                            runtime::UnboundedReceiver<CompletedSubagent>& completed,
                                            std::shared_ptr<services::ApiClient> client, std::string org_id,
                                            std::shared_ptr<BriefService> briefs);

}  // namespace vantrel::session
