#pragma once
// The interface's loop until the full one (application state, key handling, sidebar and status
// area) takes its place: the agent in a framed pane, the terminal's input passed to it byte for
// byte, its screen drawn about every 10 ms and on each input, its pane resized with the terminal.
// Ends with the agent's exit code when the agent exits; when the input ends the agent is ended;
// after SIGTERM or SIGHUP (termination.hpp) it ends the agent and gives 128 + the signal.

#include <cstdint>

#include "tui/interface/run_tui.hpp"

namespace vantrel::tui {

std::uint32_t basic_event_loop(toolkit::Terminal& terminal, InterfaceSetup& setup);

// The pane's frame: a rounded border with " vantrel " as its title; the agent's lines inside,
// cut at the border; the agent's cursor when it shows one. Gives the inner area.
toolkit::Rect draw_agent_pane(toolkit::Frame& frame, const pty::PtySession* agent);

}  // namespace vantrel::tui
