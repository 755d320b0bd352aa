#pragma once
// The session's briefs: the service's current prompt per kind of summary, kept for an hour, with
// an older copy or the built-in prompt when the service cannot give one; and the summary made
// with a brief.
//
//   auto briefs = std::make_shared<BriefService>(rt, client);
//   BriefResult brief = co_await briefs->get_brief(BriefType::SubagentSummary);   // never fails
//   std::string summary = co_await briefs->generate_summary(transcript, brief);    // AppError
//
// Everything it says goes to the debug log.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "runtime/async_rw_lock.hpp"
#include "runtime/runtime.hpp"
#include "services/client/api_client.hpp"
#include "session/subagent_tracker.hpp"
#include "types/api/brief.hpp"

namespace vantrel::session {

using BriefResult = ResolvedBrief;

// How long a fetched brief is used without asking the service again.
inline constexpr std::chrono::seconds brief_freshness{3600};

// "Some(\"…\")" or "None": how the brief lines show a version id.
std::string optional_version_text(const std::optional<std::string>& version_id);

class BriefService {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock`: the monotonic clock of the cache ages; empty: std::chrono::steady_clock.
  BriefService(runtime::Runtime& runtime, std::shared_ptr<services::ApiClient> client, Clock clock = {});

  runtime::Task<BriefResult> get_brief(types::resources::BriefType type);

  // The agent's summary of the transcript with the brief's prompt; AppError::other
  // "haiku summary failed: {}" when it cannot be made.
  runtime::Task<std::string> generate_summary(std::filesystem::path transcript, BriefResult brief);

 private:
  struct CachedBrief {
    types::api::Brief brief;
    std::chrono::steady_clock::time_point fetched_at;
  };

  double age_seconds(const CachedBrief& entry) const;

  runtime::Runtime& runtime_;
  std::shared_ptr<services::ApiClient> client_;
  Clock clock_;
  std::shared_ptr<runtime::AsyncRwLock> lock_;
  std::map<types::resources::BriefType, CachedBrief> cache_;  // behind lock_
};

}  // namespace vantrel::session
