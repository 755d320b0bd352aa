#pragma once

// `vantrel internal hook-handler`: the agent runs it once per hook event. It reads the event's
// input on standard input, posts it to the session's hook endpoint and hands the endpoint's
// answer back to the agent on standard output. Every failure to forward is one "[vantrel] …"
// line on standard error and exit status 0, so a session that is gone never disturbs the agent;
// only an unreadable or non-JSON input fails the command (IO and JSON errors, status 1).
//
// The command is lean: no runtime, no crash reporting, no update check, one blocking request.

#include <string_view>

#include "commands/command_context.hpp"
#include "commands/internal/internal.hpp"

namespace vantrel::commands::internal {

// The request time limit when --timeout is not given, in seconds: it covers the whole exchange.
inline constexpr std::uint64_t default_hook_timeout_seconds = 30;

// Forwards the agent's hook input on standard input (read only when a port is given) with
// `secret` (VANTREL_HOOK_SECRET; empty when unset or not UTF-8).
void forward_hook_event(const InternalHookHandler& args, std::string_view secret, output::Terminal& terminal);

}  // namespace vantrel::commands::internal
