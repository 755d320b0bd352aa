/*
 * Runs the agent in a bordered pane by polling. Each pass feeds the agent's pending output to its
 * screen, fits the pane to the terminal, draws, checks for a signal and then for the agent's exit,
 * and last waits briefly for input to forward. Feeding comes before drawing, so a frame shows the
 * output taken in the same pass.
 */
#include "tui/interface/basic_event_loop.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "tui/interface/termination.hpp"
#include "tui/toolkit/widgets.hpp"

namespace vantrel::tui {

namespace {

constexpr toolkit::Color accent = toolkit::Color::rgb(79, 195, 247);

toolkit::Rect pane_inner(const toolkit::TerminalSize& size) {
  return toolkit::Rect{0, 0, size.columns, size.rows}.inner(1);
}

}  // namespace

toolkit::Rect draw_agent_pane(toolkit::Frame& frame, const pty::PtySession* agent) {
  const toolkit::Style border{.fg = accent};
  const toolkit::Line title({toolkit::Span{" vantrel ", toolkit::Style{.fg = accent, .modifiers = toolkit::bold}}});
  const toolkit::Rect inner = toolkit::draw_block(frame.buffer, frame.area(), {.border = border, .title = title});
  if (agent == nullptr) return inner;
  toolkit::draw_paragraph(frame.buffer, inner, agent->screen_lines(), toolkit::Alignment::Left);
  const pty::CursorState cursor = agent->cursor();
  // The cursor is relative to the pane, so inner's origin is added. With a width of 78, column 77
  // is the last one accepted; 78 would land outside the inner area.
  if (!cursor.hidden && cursor.column < inner.width && cursor.row < inner.height) {
    frame.set_cursor(static_cast<std::uint16_t>(inner.x + cursor.column),
                     static_cast<std::uint16_t>(inner.y + cursor.row));
  }
  return inner;
}

std::uint32_t basic_event_loop(toolkit::Terminal& terminal, InterfaceSetup& setup) {
  toolkit::Rect inner = pane_inner(terminal.size());
  pty::AgentLaunch launch = setup.agent;
  launch.columns = inner.width;
  launch.rows = inner.height;
  std::unique_ptr<pty::PtySession> agent = pty::spawn_agent(std::move(launch));
  bool input_open = true;
  while (true) {
    const std::string output = agent->drain_output();
    if (!output.empty()) agent->feed_screen(output);
    const toolkit::Rect now = pane_inner(terminal.size());
    if (!(now == inner)) {
      inner = now;
      agent->resize(inner.width, inner.height);
    }
    terminal.draw([&](toolkit::Frame& frame) { draw_agent_pane(frame, agent.get()); });
    // SIGTERM (15) gives 128 + 15 = 143.
    if (const std::optional<int> signal = termination_requested()) {
      agent->kill();
      return 128u + static_cast<std::uint32_t>(*signal);
    }
    if (agent->has_exited()) {
      agent->feed_screen(agent->drain_output());
      return agent->exit_code().value_or(1);
    }
    // poll ignores a negative descriptor, so once input has ended the call is just a 10 ms pause;
    // a closed input would otherwise wake it at once on every pass.
    pollfd input{input_open ? setup.io.input_fd : -1, POLLIN, 0};
    if (::poll(&input, 1, 10) > 0 && (input.revents & (POLLIN | POLLHUP | POLLERR))) {
      char bytes[4096];
      const ssize_t count = ::read(setup.io.input_fd, bytes, sizeof bytes);
      if (count > 0) {
        agent->write_input(std::string_view(bytes, static_cast<std::size_t>(count)));
      } else if (count == 0 || errno != EINTR) {
        // An interrupted read (EINTR) leaves the input open for the next pass. Otherwise the loop
        // keeps running after the kill until has_exited reports the end, so the exit code can be
        // collected.
        input_open = false;
        agent->kill();
      }
    }
  }
}

}  // namespace vantrel::tui
