#pragma once
// What the interface does with a key before the agent sees it: the open confirmation, the F12
// leader, the function keys and Control shortcuts, the key maps of the open overlay and of the
// focused sidebar, and the scroll view (Shift+PageUp, Shift+Home, or the wheel when the agent does
// not take the mouse). Keys it does not take go to the agent (encode_key): every typed key, Up and
// Down included, reaches it. Runs on the interface's thread.
//
//   tui::InputGestures gestures;
//   if (tui::handle_key(app, key, gestures, source) == tui::KeyOutcome::NotConsumed) app.write_input(encode_key(key));
//
// Errors (AppError): a failing resize of the agent's terminal after a sidebar or freeze change, a
// failing write of a mouse report; the event loop then ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tui/app/app.hpp"
#include "tui/toolkit/buffer.hpp"
#include "tui/toolkit/input.hpp"
#include "tui/toolkit/terminal_modes.hpp"

namespace vantrel::tui {

enum class KeyOutcome : std::uint8_t { Consumed, NotConsumed };

enum class ArrowDirection : std::uint8_t { None, Up, Down };

// The state of the input gestures, owned by the event loop and passed to every call.
struct InputGestures {
  std::optional<std::chrono::steady_clock::time_point> wheel_at;  // the last scroll step taken
  ArrowDirection wheel_direction = ArrowDirection::None;
  // The instant and the wheel direction forgotten.
  void reset();
};

// The terminal as the key handling sees it: whether an event waits (never waiting for one), the
// next event, and the terminal's size. Failures count as "no event" and "no size".
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual bool event_waiting() = 0;
  virtual std::optional<toolkit::Event> read_event() = 0;
  virtual std::optional<toolkit::TerminalSize> terminal_size() = 0;
};

KeyOutcome handle_key(App& app, const toolkit::KeyEvent& key, InputGestures& gestures, KeySource& source);

// The agent pane's cells on a terminal of `size` (inside its frame; the whole pane while frozen);
// none when the pane has no cells.
std::optional<toolkit::Rect> agent_cells(const App& app, toolkit::TerminalSize size);

// Lines one wheel notch moves the interface's view of the history.
inline constexpr std::size_t wheel_lines = 3;

// A mouse report from the terminal. When the agent asked for mouse reporting (and the view is the
// normal one), a report over its pane goes to it, in the encoding it asked for and in its pane's
// cells; otherwise the wheel over the pane moves the interface's view of the agent's history
// (the scroll view), and everything else is ignored.
void handle_mouse(App& app, const toolkit::MouseEvent& mouse, KeySource& source);

// Sizes the agent's terminal after a change of the sidebar or of freeze: the pane less its frame
// (none while frozen). Nothing happens when the size cannot be read.
void apply_layout(App& app, KeySource& source);

namespace command_palette {
// The palette's actions: 0 sidebar, 1 help, 2 quit, 3 restart, 4 dashboard, 5 share, 6 info,
// 7 copy the session id, 8 feedback, 9 freeze, 10 copy the screen.
void run_action(App& app, std::uint8_t action, KeySource& source);
}  // namespace command_palette

}  // namespace vantrel::tui
