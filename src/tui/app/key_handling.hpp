#pragma once
// What the interface does with a key before the agent sees it: the open confirmation, the F12
// leader, the function keys and Control shortcuts, the key maps of the open overlay and of the
// focused sidebar, and the scroll view reached by wheel bursts (the terminal's alternate scroll
// mode turns a wheel turn into a quick series of Up or Down keys). Keys it does not take go to
// the agent (encode_key). Runs on the interface's thread.
//
//   tui::InputGestures gestures;
//   if (tui::handle_key(app, key, gestures, source) == tui::KeyOutcome::NotConsumed) app.write_input(encode_key(key));
//
// Errors (AppError): a failing resize of the agent's terminal after a sidebar or freeze change, a
// failing write of a key read ahead; the event loop then ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tui/app/app.hpp"
#include "tui/toolkit/input.hpp"
#include "tui/toolkit/terminal_modes.hpp"

namespace vantrel::tui {

enum class KeyOutcome : std::uint8_t { Consumed, NotConsumed };

enum class ArrowDirection : std::uint8_t { None, Up, Down };

// The state of the input gestures, owned by the event loop and passed to every call.
struct InputGestures {
  std::optional<std::chrono::steady_clock::time_point> wheel_at;  // the last scroll step taken
  ArrowDirection wheel_direction = ArrowDirection::None;
  std::optional<std::chrono::steady_clock::time_point> arrow_at;  // the last Up or Down seen in Normal
  ArrowDirection arrow_direction = ArrowDirection::Up;
  // Both instants and the wheel direction forgotten (the arrow direction stays).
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

// An event read ahead while draining a burst: a key as any other (not taken: written to the
// agent), a resize followed; pastes dropped.
void handle_event(App& app, const toolkit::Event& event, InputGestures& gestures, KeySource& source);

// Whether an Up or Down is part of a wheel turn: another event already waits, or the same arrow
// came less than 5 ms before. Records this arrow.
bool is_wheel_burst(App& app, InputGestures& gestures, ArrowDirection direction, KeySource& source);

struct ArrowRepeats {
  std::size_t count = 0;
  std::optional<toolkit::Event> next;  // the first other event, read ahead
};
// Reads the waiting events while they are the same arrow key (any modifiers).
ArrowRepeats drain_arrow_repeats(KeySource& source, ArrowDirection direction);

// Sizes the agent's terminal after a change of the sidebar or of freeze: the pane less its frame
// (none while frozen). Nothing happens when the size cannot be read.
void apply_layout(App& app, KeySource& source);

namespace command_palette {
// The palette's actions: 0 sidebar, 1 help, 2 quit, 3 restart, 4 dashboard, 5 share, 6 info,
// 7 copy the session id, 8 feedback, 9 freeze, 10 copy the screen.
void run_action(App& app, std::uint8_t action, KeySource& source);
}  // namespace command_palette

}  // namespace vantrel::tui
