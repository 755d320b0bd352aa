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
#include <memory>
#include <string_view>
#include <vector>

#include "tui/toolkit/text.hpp"

namespace vantrel::tui::pty {

inline constexpr std::size_t history_lines = 5'000;

struct CursorState {
  std::uint16_t row = 0;
  std::uint16_t column = 0;
  bool hidden = false;
  friend bool operator==(const CursorState&, const CursorState&) = default;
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

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::deque<toolkit::Line> history_;
  std::size_t history_capacity_;
  std::uint16_t rows_;
  std::uint16_t columns_;
  bool alternate_ = false;
  bool cursor_hidden_ = false;
};

}  // namespace vantrel::tui::pty
