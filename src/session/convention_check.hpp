#pragma once
// The convention check of a submitted prompt: a keyword test first, then a short agent run that
// judges the prompt against the cached playbook conventions (5 s at most). A confirmed breach is
// reported to the service and, by the convention's settings, only logged, turned into a notice
// for the agent, or turned into a block. Every failure, time-out or doubt lets the prompt through.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/async_rw_lock.hpp"
#include "runtime/runtime.hpp"
#include "services/client/api_client.hpp"
#include "services/sync/playbook_cache.hpp"
#include "types/api/agent_answers.hpp"
#include "types/api/hook_reply.hpp"
#include "types/api/playbook.hpp"

namespace vantrel::session {

enum class ConventionEnforcement { LogOnly, Block, Challenge };

// "LogOnly", "Block", "Challenge".
std::string_view enforcement_name(ConventionEnforcement enforcement);
// The reason text of the override report.
std::string_view enforcement_reason(ConventionEnforcement enforcement);
ConventionEnforcement enforcement_for(const types::api::PlaybookConvention& convention);

// The fast path: a technology word anywhere, or one of a few short words as a whole word.
bool has_tech_keywords(std::string_view prompt);

// A text made safe to place into the agent's context: invisible and control characters removed,
// "[internal" / "[end internal" neutralised, angle brackets escaped, code fences broken, at most
// 500 characters.
std::string sanitize_for_prompt(std::string_view text);

struct ConventionAllow {};
struct ConventionModify {
  nlohmann::json object;  // context, convention_id, proposed_value, convention_value
};
struct ConventionBlock {
  std::string reason;
  std::string convention_id;
  std::string convention_value;
  std::optional<std::string> proposed_value;
};
using ConventionResponse = std::variant<ConventionAllow, ConventionModify, ConventionBlock>;

ConventionResponse build_convention_response(std::string_view prompt, const types::api::ConventionAnalysis& analysis,
                                             const types::api::PlaybookConvention& convention);

// Every notice and block shown in this session.
struct PendingChallenge {
  std::string id;
  std::string convention_id;
  std::string proposed_value;
  std::string convention_value;
  std::string message;
  std::string agent_session_id;
  std::string created_at;
  std::string convention_name;                      // "{category}/{key}"; empty when the recorder did not know it
  std::chrono::system_clock::time_point raised_at;  // the instant written in created_at
};

class ChallengeTracker {
 public:
  // "chal_{uuid}"; the record replaces one of the same id.
  runtime::Task<std::string> record_challenge(std::string convention_id, std::string proposed_value,
                                              std::string convention_value, std::string message,
                                              std::string agent_session_id, std::string convention_name = {});
  runtime::Task<std::vector<PendingChallenge>> challenges();

  // The challenges raised after `after` (all without it): how many there are, and copies of the
  // first `limit` of them in the order they were raised (ties by id). Nothing else is copied, so
  // a reader that shows a few rows costs little however many the session holds.
  struct Window {
    std::vector<PendingChallenge> first;
    std::uint64_t count = 0;
  };
  runtime::Task<Window> window(std::optional<std::chrono::system_clock::time_point> after, std::size_t limit);

 private:
  runtime::AsyncRwLock lock_;
  std::map<std::string, PendingChallenge> records_;
};

// What the check works with; each part but the runtime may be absent.
struct ConventionCheckParts {
  runtime::Runtime* runtime = nullptr;
  // A copy of the cached conventions; none when nothing is cached.
  std::function<runtime::Task<std::optional<std::vector<types::api::PlaybookConvention>>>()> conventions;
  // Whether the organisation already let this proposal through (convention id, proposed, value).
  std::function<bool(std::string_view, std::string_view, std::string_view)> is_overridden;
  std::shared_ptr<services::ApiClient> client;
  std::optional<std::string> org_id;
  std::shared_ptr<ChallengeTracker> challenges;
  std::chrono::milliseconds limit{5000};
};

// The parts over a session's playbook cache: its conventions copied under the read lock, its
// override test, the client and organisation of the override reports and the challenge record.
ConventionCheckParts convention_check_parts(services::PlaybookCache cache, std::shared_ptr<services::ApiClient> client,
                                            std::optional<std::string> org_id,
                                            std::shared_ptr<ChallengeTracker> challenges);

// The check of one UserPromptSubmit input: none to allow, else the reply (a notice or a block).
runtime::Task<std::optional<types::api::HookReply>> check_prompt_conventions(const nlohmann::json& raw,
                                                                             const ConventionCheckParts& parts);

}  // namespace vantrel::session
