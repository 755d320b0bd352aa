#pragma once
// The hook endpoint's answer to an event that has something to say to the agent: a blocked prompt
// or text added to the agent's context. The hook command hands the body to the agent unchanged.
//
//   HookReply reply{.hookSpecificOutput = HookSpecificOutput{"UserPromptSubmit", "Mind the style guide"}};
//   write_hook_reply(reply);   // {"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":"…"}}

#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

// The agent's own key names, in camelCase.
struct HookSpecificOutput {
  std::string hookEventName;                     // always written: the event's name
  std::optional<std::string> additionalContext;  // text added to the agent's context
};

struct HookReply {
  std::optional<std::string> decision;                   // "block" stops the agent processing the prompt
  std::optional<std::string> reason;                     // shown to the user when the prompt is blocked
  std::optional<HookSpecificOutput> hookSpecificOutput;  // event-specific output
};

constexpr auto describe(json::Tag<HookSpecificOutput>) {
  using R = HookSpecificOutput;
  return json::record("HookSpecificOutput", json::required("hookEventName", &R::hookEventName),
                      json::optional("additionalContext", &R::additionalContext))
      .omit_absent();
}

constexpr auto describe(json::Tag<HookReply>) {
  using R = HookReply;
  return json::record("HookReply", json::optional("decision", &R::decision), json::optional("reason", &R::reason),
                      json::optional("hookSpecificOutput", &R::hookSpecificOutput))
      .omit_absent();
}

// Compact JSON with the members in the order above, each left out when absent: "{}" when nothing
// is set.
std::string write_hook_reply(const HookReply& reply);

}  // namespace vantrel::types::api
