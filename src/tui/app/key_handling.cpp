/*
 * Routes keys and mouse reports between the interface and the agent's terminal, mostly by changing
 * the shared App state. handle_key tries its stages in a fixed order and the first that applies
 * decides, returning NotConsumed when the key is left for the agent; handle_mouse writes a report
 * to the agent, scrolls the history view or does nothing. The mode, the confirmation and the
 * leader flag set by one event decide where the next one goes. Sidebar and freeze changes end in
 * apply_layout, which reads their flags, so these must be set before it is called.
 */
#include "tui/app/key_handling.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "output/debug_log.hpp"
#include "text/utf8.hpp"
#include "tui/app/encode_key.hpp"
#include "tui/app/layout.hpp"

namespace vantrel::tui {

namespace {

using namespace std::chrono;
using toolkit::KeyCode;
using toolkit::KeyEvent;

// Counted in characters, not bytes: feedback_key compares it with characters_in, so accented text
// gets the same room as ASCII.
constexpr std::size_t feedback_limit = 500;

// `lower` must be given in lower case: for a letter a–z the capital matches too, so U'k' also
// accepts K. Other characters match exactly, and modifiers are not looked at.
bool is_char(const KeyEvent& key, char32_t lower) {
  if (key.code != KeyCode::Char) return false;
  const char32_t c = key.character;
  return c == lower || (lower >= U'a' && lower <= U'z' && c == lower - U'a' + U'A');
}

bool has(const KeyEvent& key, toolkit::KeyModifiers bit) {
  return (key.modifiers & bit) != 0;
}

bool elapsed_at_least(steady_clock::time_point from, steady_clock::time_point now, milliseconds span) {
  return now >= from && duration_cast<milliseconds>(now - from) >= span;
}

// The exact opposite of elapsed_at_least for the same span, so a `from` later than `now` counts as
// having just happened. Times are cut to whole milliseconds: 39.9 ms is 39 and still below 40.
bool elapsed_below(steady_clock::time_point from, steady_clock::time_point now, milliseconds span) {
  return now < from || duration_cast<milliseconds>(now - from) < span;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is one per character in
// valid text: é, C3 A9, counts once.
std::size_t characters_in(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The byte index of the character boundary before / after `at`.
std::size_t previous_boundary(std::string_view text, std::size_t at) {
  if (at == 0) return 0;
  // Goes back one byte, then over continuation bytes to the start of the character: in "aé" (61 C3
  // A9) from 3 to 2 and on to 1.
  --at;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}
std::size_t next_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

// No earlier mode is remembered: help opened over the share view closes to the normal view.
void toggle_help(App& app) {
  app.mode = app.mode == AppMode::Help ? AppMode::Normal : AppMode::Help;
}

void open_palette(App& app) {
  app.palette.reset();
  app.mode = AppMode::Palette;
}

void open_share(App& app) {
  app.share_content = 0;
  app.share_expiry = 1;
  app.share_focus_expiry = false;
  app.mode = AppMode::Share;
}

void toggle_sidebar(App& app, KeySource& source) {
  const bool was_visible = app.sidebar_visible;
  app.sidebar_visible = !was_visible;
  // A hidden sidebar must not keep the focus, or handle_key would go on sending keys to
  // sidebar_key.
  if (was_visible) app.sidebar_focused = false;
  apply_layout(app, source);
}

// Freezing saves the sidebar's visibility and hides it; unfreezing puts the saved value back. Both
// flags are settled before apply_layout, because it takes the frame from `frozen` and the pane's
// width from the sidebar.
void toggle_freeze(App& app, KeySource& source) {
  app.frozen = !app.frozen;
  app.frozen_frame_drawn = false;
  if (app.frozen) {
    app.sidebar_before_freeze = app.sidebar_visible;
    app.sidebar_visible = false;
  } else {
    app.sidebar_visible = app.sidebar_before_freeze;
  }
  apply_layout(app, source);
}

void copy_screen(App& app) {
  const std::string text = app.screen_text();
  if (!text.empty()) app.copy_to_clipboard(text);
}

// The confirmed restart: a failure is logged and dropped, so the next pass finds the agent gone.
void confirm_restart(App& app, KeySource& source) {
  const std::optional<toolkit::TerminalSize> size = source.terminal_size();
  // Without a size there are no dimensions to restart with, so the running session is left as it
  // is.
  if (!size) return;
  const layout::AppLayout regions = layout::compute({0, 0, size->columns, size->rows}, app.sidebar_visible);
  const layout::PtySize pty = layout::pty_size(regions.agent);
  try {
    app.restart(pty.columns, pty.rows);
    output::debug_logger::log_tui("RESTART", "session restarted");
  } catch (const std::exception& error) {
    output::debug_logger::log_error("RESTART", fmt::format("restart failed: {}", error.what()));
  }
}

// Answers the open question: Enter or y accepts, Esc or n refuses, and other keys are swallowed
// while the question stays open. It expects app.confirm to be set, since every kind but Restart
// ends in quitting.
KeyOutcome confirmation_key(App& app, const KeyEvent& key, KeySource& source) {
  if (key.code == KeyCode::Enter || is_char(key, U'y')) {
    // The kind is saved and the question closed before acting, so a failed restart does not leave
    // it open.
    const ConfirmKind kind = app.confirm;
    app.confirm = ConfirmKind::None;
    if (kind == ConfirmKind::Restart) {
      confirm_restart(app, source);
    } else {
      app.should_quit = true;
    }
  } else if (key.code == KeyCode::Esc || is_char(key, U'n')) {
    app.confirm = ConfirmKind::None;
  }
  return KeyOutcome::Consumed;
}

// Handles the one key after F12. The pending state is cleared first, whatever the key, so the
// leader never outlives it. handle_key returns this result directly, which means that F1 pressed
// here does not open help but comes back as NotConsumed.
KeyOutcome leader_key(App& app, const KeyEvent& key, KeySource& source) {
  app.leader_pending = false;
  app.leader_at.reset();
  if (key.code == KeyCode::Tab) {
    app.set_key_label("F12 Tab");
    if (app.sidebar_visible) app.sidebar_focused = !app.sidebar_focused;
    return KeyOutcome::Consumed;
  }
  if (key.code == KeyCode::Esc) return KeyOutcome::Consumed;
  if (key.code != KeyCode::Char) return KeyOutcome::NotConsumed;
  // Only ASCII capitals are folded, so F12 Q and F12 q do the same.
  const char32_t c = key.character >= U'A' && key.character <= U'Z' ? key.character - U'A' + U'a' : key.character;
  const auto label = [&](char letter) { app.set_key_label(std::string("F12 ") + letter); };
  switch (c) {
    case U'h':
    case U'?':
      label('h');
      toggle_help(app);
      break;
    case U'c':
      label('c');
      // Feedback opens from the normal view alone, so an overlay already open stays; the key is
      // consumed either way.
      if (app.mode == AppMode::Normal) app.open_feedback();
      break;
    case U'd':
      label('d');
      app.open_dashboard();
      break;
    case U'f':
      // The toggle must come first, because the label below reports the new state.
      toggle_freeze(app, source);
      app.set_key_label(app.frozen ? "F12 f (frozen)" : "F12 f (unfrozen)");
      break;
    case U'i':
      label('i');
      app.mode = AppMode::Info;
      break;
    case U'p':
      label('p');
      open_palette(app);
      break;
    case U'q':
      label('q');
      app.confirm = ConfirmKind::Quit;
      break;
    case U's':
      label('s');
      open_share(app);
      break;
    case U'w':
      label('w');
      toggle_sidebar(app, source);
      break;
    case U'y':
      copy_screen(app);
      app.set_key_label("F12 y (copied)");
      break;
    default:
      return KeyOutcome::NotConsumed;
  }
  return KeyOutcome::Consumed;
}

void leave_scroll(App& app, InputGestures& gestures) {
  gestures.reset();
  app.scroll_offset = 0;
  app.mode = AppMode::Normal;
}

// Moves the view one line for an arrow in the scroll view. A step against the last direction
// within 40 ms of it is dropped as jitter, and the gesture state then stays untouched: after Up at
// 0 ms, Down at 30 ms is ignored but Down at 45 ms is taken.
void scroll_step(App& app, InputGestures& gestures, ArrowDirection direction) {
  const steady_clock::time_point now = app.now();
  if (gestures.wheel_at && elapsed_at_least(*gestures.wheel_at, now, 150ms)) {
    gestures.wheel_direction = ArrowDirection::None;
  }
  if (gestures.wheel_direction != ArrowDirection::None && gestures.wheel_direction != direction && gestures.wheel_at &&
      elapsed_below(*gestures.wheel_at, now, 40ms)) {
    return;
  }
  gestures.wheel_direction = direction;
  gestures.wheel_at = now;
  if (direction == ArrowDirection::Up) {
    app.scroll_up(1);
    return;
  }
  // Offset 0 is the live end of the history, so the step from 1 to 0 also closes the scroll view.
  if (app.scroll_offset <= 1) {
    app.scroll_offset = 0;
    app.mode = AppMode::Normal;
  } else {
    --app.scroll_offset;
  }
}

KeyOutcome scroll_key(App& app, const KeyEvent& key, InputGestures& gestures) {
  // Half of the pane's rows as apply_layout last stored them, so a page step keeps part of the
  // previous view on screen.
  const std::size_t half = app.page_rows / 2;
  switch (key.code) {
    case KeyCode::Up:
      scroll_step(app, gestures, ArrowDirection::Up);
      return KeyOutcome::Consumed;
    case KeyCode::Down:
      scroll_step(app, gestures, ArrowDirection::Down);
      return KeyOutcome::Consumed;
    case KeyCode::Home:
      app.set_key_label("Home");
      // The number of history lines is the largest offset, which shows the oldest line; without an
      // agent terminal it is 0.
      app.scroll_offset = app.pty ? app.pty->scrollback() : 0;
      return KeyOutcome::Consumed;
    case KeyCode::End:
    case KeyCode::Esc:
      app.set_key_label(key.code == KeyCode::End ? "End" : "Esc");
      leave_scroll(app, gestures);
      return KeyOutcome::Consumed;
    case KeyCode::PageUp:
      app.scroll_up(half);
      return KeyOutcome::Consumed;
    case KeyCode::PageDown: {
      const std::size_t old = app.scroll_offset;
      app.scroll_offset = old > half ? old - half : 0;
      // Reaching the bottom leaves the scroll view. With half = 12, offset 15 becomes 3 and the
      // view stays open, while offset 12 becomes 0 and closes it.
      if (half >= old) app.mode = AppMode::Normal;
      return KeyOutcome::Consumed;
    }
    default:
      // Typing ends scrolling and the key is still passed on, so the first character typed is not
      // lost.
      leave_scroll(app, gestures);
      return KeyOutcome::NotConsumed;
  }
}

// Edits the feedback text in place. The cursor is a byte offset that has to sit on a character
// boundary, which is why each move goes through previous_boundary or next_boundary, or to an end
// of the text.
void feedback_key(App& app, const KeyEvent& key) {
  std::string& text = app.feedback_text;
  std::size_t& cursor = app.feedback_cursor;
  // The text may have become shorter than the stored cursor; insert and erase throw for a position
  // beyond the end.
  if (cursor > text.size()) cursor = text.size();
  switch (key.code) {
    case KeyCode::Char: {
      if (has(key, toolkit::control) || characters_in(text) >= feedback_limit) return;
      std::string encoded;
      text::append_utf8(encoded, key.character);
      if (encoded.empty()) return;
      text.insert(cursor, encoded);
      // Advances by the encoded length, 2 for é, so that the cursor lands behind the whole
      // character.
      cursor += encoded.size();
      return;
    }
    case KeyCode::Backspace:
      if (cursor > 0) {
        const std::size_t start = previous_boundary(text, cursor);
        text.erase(start, cursor - start);
        cursor = start;
      }
      return;
    case KeyCode::Delete:
      if (cursor < text.size()) text.erase(cursor, next_boundary(text, cursor) - cursor);
      return;
    case KeyCode::Left:
      cursor = previous_boundary(text, cursor);
      return;
    case KeyCode::Right:
      cursor = next_boundary(text, cursor);
      return;
    case KeyCode::Home:
      cursor = 0;
      return;
    case KeyCode::End:
      cursor = text.size();
      return;
    case KeyCode::Enter:
      app.submit_feedback();
      return;
    case KeyCode::Esc:
      app.mode = AppMode::Normal;
      return;
    default:
      return;
  }
}

void share_key(App& app, const KeyEvent& key) {
  // Left and Right act on whichever row has the focus, through this reference. It is bound before
  // the switch, so a change of focus takes effect with the next key.
  std::uint8_t& choice = app.share_focus_expiry ? app.share_expiry : app.share_content;
  // The highest index, not a count: expiry runs from 0 to 3 and content from 0 to 2. The choice
  // stops at both ends instead of wrapping.
  const std::uint8_t last = app.share_focus_expiry ? 3 : 2;
  switch (key.code) {
    case KeyCode::Left:
      if (choice > 0) --choice;
      return;
    case KeyCode::Right:
      if (choice < last) ++choice;
      return;
    case KeyCode::Up:
    case KeyCode::Down:
    case KeyCode::Tab:
      app.share_focus_expiry = !app.share_focus_expiry;
      return;
    case KeyCode::Enter:
      app.share_session();
      return;
    case KeyCode::Esc:
      app.mode = AppMode::Normal;
      return;
    default:
      return;
  }
}

// Edits the query and moves the selection. `shown` holds indexes into `entries`, so the selected
// action is found through both, and refilter has to follow each change of the query to keep the
// list in step.
void palette_key(App& app, const KeyEvent& key, KeySource& source) {
  CommandPalette& palette = app.palette;
  switch (key.code) {
    case KeyCode::Char:
      if (has(key, toolkit::control)) return;
      text::append_utf8(palette.query, key.character);
      palette.refilter();
      return;
    case KeyCode::Backspace:
      if (!palette.query.empty()) palette.query.erase(previous_boundary(palette.query, palette.query.size()));
      palette.refilter();
      return;
    case KeyCode::Up:
      if (!palette.shown.empty()) {
        // Wraps from the first entry to the last, and a selection past the end of a shortened list
        // also lands on the last: with 3 shown, 0 goes to 2.
        palette.selected = palette.selected == 0 || palette.selected >= palette.shown.size() ? palette.shown.size() - 1
                                                                                             : palette.selected - 1;
      }
      return;
    case KeyCode::Down:
      if (!palette.shown.empty()) {
        palette.selected = palette.selected + 1 >= palette.shown.size() ? 0 : palette.selected + 1;
      }
      return;
    case KeyCode::Enter:
      if (palette.selected < palette.shown.size()) {
        const std::uint8_t action = palette.entries[palette.shown[palette.selected]].action;
        // The palette closes before the action runs, because actions such as info or share set a
        // mode of their own that a later assignment would overwrite.
        app.mode = AppMode::Normal;
        command_palette::run_action(app, action, source);
      }
      return;
    case KeyCode::Esc:
      app.mode = AppMode::Normal;
      return;
    default:
      return;
  }
}

// Gives the key to the open overlay. Help, feedback, info, share and the palette consume every
// key, known or not, so none leaks to the agent; the scroll view may hand one back.
KeyOutcome overlay_key(App& app, const KeyEvent& key, InputGestures& gestures, KeySource& source) {
  switch (app.mode) {
    case AppMode::Help:
      if (key.code == KeyCode::Esc || (key.code == KeyCode::F && key.function == 1)) app.mode = AppMode::Normal;
      return KeyOutcome::Consumed;
    case AppMode::Scroll:
      return scroll_key(app, key, gestures);
    case AppMode::Feedback:
      feedback_key(app, key);
      return KeyOutcome::Consumed;
    case AppMode::Info:
      if (key.code == KeyCode::Esc || is_char(key, U'i')) app.mode = AppMode::Normal;
      return KeyOutcome::Consumed;
    case AppMode::Share:
      share_key(app, key);
      return KeyOutcome::Consumed;
    case AppMode::Palette:
      palette_key(app, key, source);
      return KeyOutcome::Consumed;
    default:
      return KeyOutcome::NotConsumed;
  }
}

KeyOutcome sidebar_key(App& app, const KeyEvent& key) {
  if (key.code == KeyCode::Enter) {
    // Enter toggles the first section that is not collapsed: with 0 and 1 collapsed that is 2. The
    // search ends at 7 when all of 0 to 6 are collapsed, and section 0 is toggled instead.
    std::uint8_t section = 0;
    while (section < 7 && app.sidebar_collapsed.contains(section)) ++section;
    app.toggle_sidebar_section(section == 7 ? 0 : section);
    return KeyOutcome::Consumed;
  }
  if (key.code == KeyCode::Char && key.character >= U'1' && key.character <= U'6') {
    app.toggle_sidebar_section(static_cast<std::uint8_t>(key.character - U'1'));
    return KeyOutcome::Consumed;
  }
  // Any other key gives up the focus. Esc stops there, while the rest go on to the agent in the
  // same step.
  app.sidebar_focused = false;
  return key.code == KeyCode::Esc ? KeyOutcome::Consumed : KeyOutcome::NotConsumed;
}

KeyOutcome normal_key(App& app, const KeyEvent& key, InputGestures& gestures, KeySource& source) {
  // Up and Down are keys, always: the wheel arrives as mouse reports (handle_mouse), never as
  // guessed bursts of arrows, so no typed arrow is ever taken for a wheel turn.
  (void)source;
  // Only Shift without Control or Alt belongs to the interface here; other combinations go to the
  // agent, Control+Shift+PageUp among them.
  if (!has(key, toolkit::shift) || has(key, toolkit::control) || has(key, toolkit::alt)) {
    return KeyOutcome::NotConsumed;
  }
  switch (key.code) {
    case KeyCode::Home:
      app.mode = AppMode::Scroll;
      gestures.reset();
      app.scroll_offset = app.pty ? app.pty->scrollback() : 0;
      return KeyOutcome::Consumed;
    case KeyCode::End:
      app.scroll_offset = 0;
      return KeyOutcome::Consumed;
    case KeyCode::PageUp:
      app.set_key_label("S+PgUp");
      app.mode = AppMode::Scroll;
      gestures.reset();
      app.scroll_up(app.page_rows / 2);
      return KeyOutcome::Consumed;
    case KeyCode::PageDown:
      // The normal view has nothing further down, yet the key is consumed so that the agent does
      // not see half of a scrolling pair.
      return KeyOutcome::Consumed;
    default:
      return KeyOutcome::NotConsumed;
  }
}

}  // namespace

void InputGestures::reset() {
  wheel_at.reset();
  wheel_direction = ArrowDirection::None;
}

// Runs the numbered stages below from the most urgent to the least; moving one changes which keys
// can be reached. A confirmation, for example, is asked over any open overlay and is answered
// before that overlay gets a key again.
KeyOutcome handle_key(App& app, const KeyEvent& key, InputGestures& gestures, KeySource& source) {
  // 1. An open confirmation takes every key.
  if (app.confirm != ConfirmKind::None) return confirmation_key(app, key, source);
  // 2. The key after F12.
  if (app.leader_pending) return leader_key(app, key, source);
  // 3. Function keys.
  if (key.code == KeyCode::F) {
    switch (key.function) {
      case 1:
        app.set_key_label("F1");
        toggle_help(app);
        return KeyOutcome::Consumed;
      case 2:
        app.set_key_label("F2");
        app.open_dashboard();
        return KeyOutcome::Consumed;
      case 12:
        // Only a flag is set here; the next call reaches leader_key through stage 2, ahead of the
        // function keys and overlays.
        app.leader_pending = true;
        app.leader_at = app.now();
        app.set_key_label("F12...");
        return KeyOutcome::Consumed;
      case 3:
        if (app.mode == AppMode::Normal) {
          app.set_key_label("F3");
          app.open_feedback();
          return KeyOutcome::Consumed;
        }
        // Outside the normal view F3 falls through to the overlay stage, where the scroll view,
        // for one, closes and passes it on.
        break;
      default:
        break;
    }
  }
  // 4. Control shortcuts.
  if (key.code == KeyCode::Char && has(key, toolkit::control)) {
    // These come before the overlays, so Ctrl+K switches to the palette even while feedback is
    // being typed. Control characters that match nothing here continue to the later stages.
    if (is_char(key, U'k')) {
      app.set_key_label("Ctrl+K");
      open_palette(app);
      return KeyOutcome::Consumed;
    }
    if (is_char(key, U'q') || key.character == U'\\') {
      app.set_key_label(key.character == U'\\' ? "Ctrl+\\" : "Ctrl+Q");
      app.confirm = ConfirmKind::Quit;
      return KeyOutcome::Consumed;
    }
    if (is_char(key, U'w')) {
      app.set_key_label("Ctrl+W");
      app.confirm = ConfirmKind::Restart;
      return KeyOutcome::Consumed;
    }
  }
  // 5. The open overlay.
  if (app.mode != AppMode::Normal && app.mode != AppMode::Exit) return overlay_key(app, key, gestures, source);
  // Exit is the one mode that gets this far; its keys are handed back without touching any state.
  if (app.mode != AppMode::Normal) return KeyOutcome::NotConsumed;
  // 6. The focused sidebar, else the normal view.
  if (app.sidebar_focused) return sidebar_key(app, key);
  return normal_key(app, key, gestures, source);
}

namespace {

// Drag and Move both become Motion, so whether a button is down during the motion is not carried
// by the kind.
pty::MouseInput::Kind mouse_kind(toolkit::MouseKind kind) {
  using Kind = pty::MouseInput::Kind;
  switch (kind) {
    case toolkit::MouseKind::Press:
      return Kind::Press;
    case toolkit::MouseKind::Release:
      return Kind::Release;
    case toolkit::MouseKind::Drag:
    case toolkit::MouseKind::Move:
      return Kind::Motion;
    case toolkit::MouseKind::WheelUp:
      return Kind::WheelUp;
    case toolkit::MouseKind::WheelDown:
      return Kind::WheelDown;
    case toolkit::MouseKind::WheelLeft:
      return Kind::WheelLeft;
    case toolkit::MouseKind::WheelRight:
      return Kind::WheelRight;
  }
  return Kind::Motion;
}

bool is_wheel(toolkit::MouseKind kind) {
  return kind == toolkit::MouseKind::WheelUp || kind == toolkit::MouseKind::WheelDown ||
         kind == toolkit::MouseKind::WheelLeft || kind == toolkit::MouseKind::WheelRight;
}

}  // namespace

std::optional<toolkit::Rect> agent_cells(const App& app, toolkit::TerminalSize size) {
  const layout::AppLayout regions = layout::compute({0, 0, size.columns, size.rows}, app.sidebar_visible);
  // Must agree with apply_layout, which takes the frame off the size given to the agent's
  // terminal, or reported cells would not match the agent's own.
  const toolkit::Rect cells = app.frozen ? regions.agent : regions.agent.inner(1);
  if (cells.width == 0 || cells.height == 0) return std::nullopt;
  return cells;
}

void handle_mouse(App& app, const toolkit::MouseEvent& mouse, KeySource& source) {
  const std::optional<toolkit::TerminalSize> size = source.terminal_size();
  if (!size) return;
  const std::optional<toolkit::Rect> cells = agent_cells(app, *size);
  const bool over_agent = cells && cells->contains(mouse.column, mouse.row);
  const bool agent_wants_mouse = app.pty && app.pty->mouse_tracking() != pty::MouseTracking::None;
  // A held button keeps the reports going to the agent after the pointer has left its pane, so
  // that a drag can finish there.
  if (app.mode == AppMode::Normal && !app.sidebar_focused && agent_wants_mouse && cells &&
      (over_agent || app.mouse_buttons_held > 0)) {
    // The agent asked for the mouse: the report goes to it, in its pane's cells. A drag or a
    // release outside the pane is clamped to its edge, so the agent never keeps a button down.
    const auto clamp_to = [](std::uint16_t value, std::uint16_t first, std::uint16_t size_of) {
      // Clamps to the pane and makes the result relative to it: with first 1 and size 78, column
      // 90 becomes 78 and then 77. agent_cells never returns an empty pane, which keeps the upper
      // bound from falling below the lower one.
      return static_cast<std::uint16_t>(std::clamp<int>(value, first, first + size_of - 1) - first);
    };
    pty::MouseInput input{.kind = mouse_kind(mouse.kind),
                          .button = mouse.button == 0 ? std::uint8_t{1} : mouse.button,
                          .row = clamp_to(mouse.row, cells->y, cells->height),
                          .column = clamp_to(mouse.column, cells->x, cells->width),
                          .modifiers = mouse.modifiers};
    // Plain movement outside the pane is dropped, even with a button counted as held, instead of
    // being reported at the edge.
    if (!over_agent && mouse.kind == toolkit::MouseKind::Move) return;
    if (mouse.kind == toolkit::MouseKind::Press) ++app.mouse_buttons_held;
    // The check keeps the count from passing below zero on a release whose press was not counted,
    // such as one made over an overlay.
    if (mouse.kind == toolkit::MouseKind::Release && app.mouse_buttons_held > 0) --app.mouse_buttons_held;
    const std::string bytes = app.pty->mouse_report(input);
    if (!bytes.empty()) app.write_input(bytes);
    return;
  }
  // A release not sent to the agent clears the whole count. Otherwise a press counted before an
  // overlay opened would keep drawing outside reports to the agent later.
  if (mouse.kind == toolkit::MouseKind::Release) app.mouse_buttons_held = 0;
  if (!is_wheel(mouse.kind) || !over_agent) return;
  // Otherwise the wheel moves the interface's own view of the agent's history.
  if (mouse.kind == toolkit::MouseKind::WheelUp && (app.mode == AppMode::Normal || app.mode == AppMode::Scroll)) {
    // With no history there is nothing to show, so the wheel does not switch the view.
    if (app.mode == AppMode::Normal && (!app.pty || app.pty->scrollback() == 0)) return;
    app.mode = AppMode::Scroll;
    app.scroll_up(wheel_lines);
  } else if (mouse.kind == toolkit::MouseKind::WheelDown && app.mode == AppMode::Scroll) {
    // Comparing first keeps the subtraction from going below zero: offset 3 returns to the live
    // view, offset 7 becomes 4.
    if (app.scroll_offset <= wheel_lines) {
      app.scroll_offset = 0;
      app.mode = AppMode::Normal;
    } else {
      app.scroll_offset -= wheel_lines;
    }
  }
}

void apply_layout(App& app, KeySource& source) {
  const std::optional<toolkit::TerminalSize> size = source.terminal_size();
  if (!size) return;
  const layout::AppLayout regions = layout::compute({0, 0, size->columns, size->rows}, app.sidebar_visible);
  const std::uint16_t frame = app.frozen ? 0 : 2;
  // Subtracts the frame without wrapping around: a pane of 1 column gives 0, not 65535.
  const auto less = [&](std::uint16_t value) { return static_cast<std::uint16_t>(value > frame ? value - frame : 0); };
  app.page_rows = less(regions.agent.height);
  if (app.pty) app.pty->resize(less(regions.agent.width), less(regions.agent.height));
}

namespace command_palette {

// Carries out a palette choice. palette_key has already set the normal mode, so toggle_help opens
// help here. Quit and restart only raise the confirmation, and an unknown number does nothing.
void run_action(App& app, std::uint8_t action, KeySource& source) {
  switch (action) {
    case 0:
      toggle_sidebar(app, source);
      return;
    case 1:
      toggle_help(app);
      return;
    case 2:
      app.confirm = ConfirmKind::Quit;
      return;
    case 3:
      app.confirm = ConfirmKind::Restart;
      return;
    case 4:
      app.open_dashboard();
      return;
    case 5:
      open_share(app);
      return;
    case 6:
      app.mode = AppMode::Info;
      return;
    case 7:
      // Without a session id the clipboard keeps what it had.
      if (app.service_session_id) {
        output::debug_logger::log_tui("palette", fmt::format("copy session id: {}", *app.service_session_id));
        app.copy_to_clipboard(*app.service_session_id);
      }
      return;
    case 8:
      app.open_feedback();
      return;
    case 9:
      toggle_freeze(app, source);
      return;
    case 10:
      copy_screen(app);
      return;
    default:
      return;
  }
}

}  // namespace command_palette

}  // namespace vantrel::tui
