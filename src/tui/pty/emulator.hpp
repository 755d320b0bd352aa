#pragma once
// The terminal emulator behind the agent's pane (libvterm): a primary and an alternate screen,
// fed with the agent's raw output, with a history of the lines that scrolled off the top of the
// primary screen (at most `history_capacity`, oldest dropped first). The alternate screen keeps no
// history.
//
//   pty::Emulator screen(24, 80);
//   screen.process(bytes);                  // an incomplete sequence waits for the next call
//   auto live = screen.lines();             // the active screen, one line per row
//   auto back = screen.lines_at(50);        // the view moved 50 lines back into the history
//
// Not thread-safe: PtySession keeps it behind a lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tui/toolkit/clusters.hpp"
#include "tui/toolkit/text.hpp"

namespace vantrel::tui::pty {

inline constexpr std::size_t history_lines = 5'000;

// What the agent asked of the mouse (DEC private modes 1000, 1002, 1003; 9 counts as clicks).
enum class MouseTracking : std::uint8_t { None, Click, Drag, Move };

// One mouse report for the agent, in its pane's cells (0-based).
struct MouseInput {
  enum class Kind : std::uint8_t { Press, Release, Motion, WheelUp, WheelDown, WheelLeft, WheelRight };
  Kind kind = Kind::Press;
  std::uint8_t button = 1;  // 1 left, 2 middle, 3 right (Press, Release)
  std::uint16_t row = 0;
  std::uint16_t column = 0;
  std::uint8_t modifiers = 0;  // Shift 1, Alt 2, Control 4
};

struct CursorState {
  std::uint16_t row = 0;
  std::uint16_t column = 0;
  bool hidden = false;
  friend bool operator==(const CursorState&, const CursorState&) = default;
};

// libvterm keeps no faint (SGR 2) and no concealed (SGR 8) attribute. This filter, between the
// agent's output and libvterm, turns them into one of libvterm's alternative fonts (SGR 10–13,
// which it keeps per cell and nothing else uses): font bit 1 faint, bit 2 concealed. It follows
// the pen across calls, a sequence cut between two calls included; every other byte passes
// unchanged.
class FaintConcealFilter {
 public:
  // Appends `bytes`, rewritten, to `out`.
  void filter(std::string_view bytes, std::string& out);
  static constexpr unsigned faint_font_bit = 1;
  static constexpr unsigned concealed_font_bit = 2;

 private:
  void finish_sgr(std::string& out);
  enum class State : std::uint8_t { Text, Escape, Csi };
  State state_ = State::Text;
  std::string sequence_;  // the CSI collected so far, ESC [ included
  bool faint_ = false;
  bool concealed_ = false;
};

// libvterm gives every emoji of a sequence joined by zero-width joiners its own two cells (the
// family 👨‍👩‍👧 takes six columns where the user's terminal gives it two) and a flag's two
// regional indicators one column each. This filter, between the agent's output and libvterm, turns
// each such cluster into a wide placeholder (U+3000) followed by a mark libvterm keeps in the same
// cell (one of the variation selectors U+E0100–E01EF) that names the cluster in a table of its
// own; the screen's cells show the cluster again (cluster_text). A cluster still open at the end
// of a call (after a joiner, half a flag, or an unfinished character) waits for the next call.
class ClusterFilter {
 public:
  void filter(std::string_view bytes, std::string& out);
  // The cluster a placeholder mark names; none for any other character.
  const std::string* cluster_text(char32_t mark) const;

 private:
  void flush_cluster(std::string& out);
  static constexpr char32_t first_mark = 0xE0100;
  static constexpr std::size_t marks = 240;
  std::string pending_;         // bytes of the cluster being collected
  std::string held_character_;  // the start of a character cut at the end of the last call
  std::size_t characters_ = 0;  // characters in the cluster
  bool rewrite_ = false;        // the cluster holds a joined emoji, a modifier or a flag
  toolkit::ClusterJoiner joiner_;
  std::vector<std::string> table_ = std::vector<std::string>(marks);
  std::map<std::string, std::size_t> slots_;
  std::size_t next_slot_ = 0;
};

class Emulator {
 public:
  Emulator(std::uint16_t rows, std::uint16_t columns, std::size_t history_capacity = history_lines);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Any amount at once: it is fed to libvterm in slices of 4 KiB.
  void process(std::string_view bytes);
  // Both screens take the new size. The emulator needs at least one row and one column: 0 is
  // taken as 1 here (the pseudo-terminal itself gets the size as given).
  void set_size(std::uint16_t rows, std::uint16_t columns);

  // The agent's input modes, as its output set them.
  MouseTracking mouse_tracking() const { return mouse_; }
  bool bracketed_paste() const;
  bool application_cursor_keys() const;
  // The bytes a terminal in the agent's mouse modes (tracking and encoding: X10, UTF-8, SGR,
  // urxvt) sends for `input`; empty when those modes do not report it.
  std::string mouse_report(const MouseInput& input);
  // Whether the agent turned focus reporting (1004) on, and the report of a focus change it gets
  // then (empty while it is off).
  bool focus_reporting() const;
  std::string focus_report(bool gained);

  // libvterm's answers to the agent's own queries (device attributes, device status, cursor
  // position, modes and settings asked for), in order, since the last call.
  std::string take_replies();

  std::uint16_t rows() const { return rows_; }
  std::uint16_t columns() const { return columns_; }
  bool alternate_screen() const { return alternate_; }
  CursorState cursor() const;

  // How far the view can move back: the history lines of the active screen.
  std::size_t scrollback() const;
  std::vector<toolkit::Line> lines() const;
  // The last n history lines (n = min(offset, scrollback())) followed by the first rows − n
  // rows of the screen; offset 0 is the live screen.
  std::vector<toolkit::Line> lines_at(std::size_t offset) const;

  struct Callbacks;  // libvterm's callbacks (emulator.cpp)
  struct Handle;     // libvterm and the screens' cells (emulator.cpp)

 private:
  // The filtered output to libvterm (write_vterm), its plain text mostly straight into the rows.
  void write_text(std::string_view bytes);
  void write_vterm(std::string_view bytes);
  // A row leaving the top of the primary screen, as a history line.
  void push_history(const void* row_cells);
  std::unique_ptr<Handle> handle_;
  FaintConcealFilter attributes_;
  ClusterFilter clusters_;
  std::string filtered_;
  std::string clustered_;
  std::string moved_;    // a cursor move and the bytes that follow it, for libvterm
  bool settled_ = true;  // the last write left libvterm's UTF-8 decoder waiting for nothing
  // Each history line in a compact form, converted to a line only when the view shows it: runs of
  // one style, each its style's bytes, its text's size (4 bytes) and its text.
  std::deque<std::string> history_;
  std::size_t history_capacity_;
  std::uint16_t rows_;
  std::uint16_t columns_;
  // Collects what libvterm writes towards the agent while one of the queries above runs;
  // everything else it writes (answers to the agent's own queries) goes to replies_.
  std::string* capture_ = nullptr;
  std::string replies_;
  static constexpr std::size_t reply_limit = 4096;
  std::string capture_into(const auto& action) const;
  bool alternate_ = false;
  bool cursor_hidden_ = false;
  MouseTracking mouse_ = MouseTracking::None;
};

}  // namespace vantrel::tui::pty
