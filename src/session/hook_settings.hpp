#pragma once
// The agent's hook settings for a session: one command hook per agent event, each running
// `<vantrel> internal hook-handler --event E --port P --timeout T`, and the hook secret in the
// document's `env`, which the agent hands to its hook commands as VANTREL_HOOK_SECRET.
//
//   nlohmann::json settings = session::build_hook_settings(hooks->port(), hooks->secret());
//   // {"env":{"VANTREL_HOOK_SECRET":"…"},"hooks":{"Notification":[{"hooks":[{"command":"…","timeout":5,…

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::session {

struct HookEvent {
  std::string_view name;          // the agent's own event name, used verbatim
  std::uint32_t timeout_seconds;  // the agent's limit; the command gets one second less
};

// The eleven events registered, in the order they are built.
inline constexpr std::array<HookEvent, 11> HOOK_EVENTS{{
    {"SubagentStart", 10},
    {"SubagentStop", 60},
    {"PreToolUse", 10},
    {"PostToolUse", 10},
    {"PermissionRequest", 10},
    {"Notification", 5},
    {"UserPromptSubmit", 10},
    {"Stop", 10},
    {"PreCompact", 10},
    {"SessionStart", 10},
    {"SessionEnd", 10},
}};

// The executable as a hook command names it: the path as it is when it holds only
// [A-Za-z0-9/._+-], otherwise in single quotes (a quote written '\''), because the agent runs
// each command through /bin/sh -c and a path with a space or a shell character would otherwise
// split or run something else.
std::string shell_word(std::string_view path);

// The settings document for the hook endpoint at `port` with `secret`: every object's members
// sorted by key. The executable is this program's own path (invalid UTF-8 replaced by U+FFFD),
// or "vantrel" when it cannot be read.
nlohmann::json build_hook_settings(std::uint16_t port, std::string_view secret);
// The same with the executable given (none: "vantrel").
nlohmann::json build_hook_settings(std::uint16_t port, std::string_view secret,
                                   const std::optional<std::string>& executable);

}  // namespace vantrel::session
