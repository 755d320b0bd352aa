#pragma once
// Every hook event is reduced and cleaned here before it is logged, inspected further or queued
// for upload. The session's capture mode decides how much of the event is kept; whatever is kept,
// every string in it then passes through redact_secrets, so no mode sends a credential out.
//
//   nlohmann::json data = session::sanitize_event("PostToolUse", raw_input, CaptureMode::Structured);
//
// Keys the sanitizer adds, at the top level: `skill_invocation` (true) and `skill_name` for a
// prompt that invokes a skill ("/review please"); `is_skill` (true) and `skill_name` for a call of
// the Skill tool. The agent's subagent tool is called `Agent` (older agents: `Task`); both get
// the same treatment.

#include <nlohmann/json.hpp>
#include <string_view>

#include "types/api/session_start.hpp"

namespace vantrel::session {

using types::api::CaptureMode;

// The event's data as the capture mode allows it, with every string value redacted (object keys
// are kept as they are). Never fails, never blocks.
nlohmann::json sanitize_event(std::string_view event_name, nlohmann::json data, CaptureMode mode);

// When `prompt` is a string "/name…" whose name (up to the first white space) is made of letters,
// digits, "-" and "_" and begins with a letter or digit: sets `skill_invocation` and `skill_name`.
void detect_prompt_skill(nlohmann::json& data);

// For a call of the Skill tool: sets `is_skill`, and `skill_name` from `tool_input.skill` when
// that is a string.
void mark_skill_tool_use(nlohmann::json& data);

}  // namespace vantrel::session
