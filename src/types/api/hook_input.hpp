#pragma once
// The agent's hook inputs as the hook endpoint reads them out of a HookEventRequest's `data`.
// Every hook input carries the common keys; the UserPromptSubmit input adds the prompt in the
// same flat object. Keys the agent sends beyond these are ignored.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

struct HookEventCommon {
  std::string agent_session_id;
  std::string transcript_path;
  std::optional<std::string> cwd;
  std::optional<std::string> permission_mode;
  // From `effort_level`; the agent itself sends `"effort": {"level": …}` on the events that
  // carry an effort, which is taken when `effort_level` is absent or null.
  std::optional<std::string> effort_level;
};

struct UserPromptSubmitEvent {
  std::string prompt;
  HookEventCommon common;
};

// The common keys of any hook input. The value must be an object or the array form of the
// common keys; "struct HookEventCommon" is its name in errors.
json::ReadResult<HookEventCommon> read_hook_event_common(const nlohmann::json& data);

// A UserPromptSubmit input: an object only (an array, a string or null is refused, expecting
// "struct UserPromptSubmitEvent"). A `prompt` of the wrong type is reported first, then the
// common keys' faults, then a missing `prompt`.
json::ReadResult<UserPromptSubmitEvent> read_user_prompt_submit_event(const nlohmann::json& data);

}  // namespace vantrel::types::api
