#pragma once
// The agent's hook settings for a session: one command hook per agent event, each running
// `<vantrel> internal hook-handler --event E --port P --timeout T`, and the hook secret in the
// document's `env`, which the agent hands to its hook commands as VANTREL_HOOK_SECRET.
//
//   nlohmann::json settings = session::build_hook_settings(hooks->port(), hooks->secret());
//   // {"env":{"VANTREL_HOOK_SECRET":"…"},"hooks":{"Notification":[{"hooks":[{"command":"…","timeout":5,…

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::session {

struct HookEvent {
  std::string_view name;          // the agent's own event name, used verbatim
  std::uint32_t timeout_seconds;  // the agent's limit; the command gets one second less
};

// The twelve events registered, in the order they are built. PostToolUseFailure is what the agent
// sends instead of PostToolUse when a tool call fails (a command that exits with 1).
inline constexpr std::array<HookEvent, 12> HOOK_EVENTS{{
    {"SubagentStart", 10},
    {"SubagentStop", 60},
    {"PreToolUse", 10},
    {"PostToolUse", 10},
    {"PostToolUseFailure", 10},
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

// Removes the hook settings files that sessions killed before their clean-up left in
// `directory` (the system's temporary directory): files named ".tmp" and six characters, regular,
// this user's, of at most 64 KiB, holding a hook settings document whose endpoint port nothing
// on 127.0.0.1 accepts any more. Anything else is left alone, links and other users' files
// included. Returns how many were removed; never fails.
std::size_t sweep_stale_hook_settings(const std::filesystem::path& directory);

}  // namespace vantrel::session
