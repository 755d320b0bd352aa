#pragma once
// The toolkit's terminal object: draws frames on a terminal through two cell buffers, writing
// only what changed since the frame before.
//
//   toolkit::Terminal terminal(STDOUT_FILENO);                  // reads the size; throws AppError
//   terminal.draw([&](toolkit::Frame& frame) {
//     toolkit::draw_block(frame.buffer, frame.area(), {.title = toolkit::Line(" vantrel ")});
//     frame.set_cursor(3, 2);                                  // else the cursor stays hidden
//   });
//
// A change of the terminal's size (read at every draw) clears the screen and draws the next frame
// whole. Used from one thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tui/toolkit/buffer.hpp"
#include "tui/toolkit/terminal_modes.hpp"

namespace vantrel::tui::toolkit {

struct Frame {
  Buffer& buffer;
  Rect area() const { return buffer.area(); }
  void set_cursor(std::uint16_t column, std::uint16_t row) { cursor = {column, row}; }
  std::optional<std::pair<std::uint16_t, std::uint16_t>> cursor;
};

class Terminal {
 public:
  // Size source: empty reads the size of `fd` (terminal_size).
  explicit Terminal(int fd, std::function<TerminalSize()> size_source = {});

  TerminalSize size() const;
  // Renders one frame and writes its changes in one write. Throws AppError (Terminal).
  void draw(const std::function<void(Frame&)>& render);
  // The next frame is written whole.
  void invalidate();
  // Writes a terminal request of its own (a clipboard write, say) between two frames. Throws
  // AppError (Terminal) when the write fails.
  void write_between_frames(std::string_view bytes);
  // The bytes of the last draw (for tests and the benchmark).
  const std::string& last_output() const { return output_; }

 private:
  int fd_;
  std::function<TerminalSize()> size_source_;
  Buffer previous_;
  Buffer current_;
  std::string output_;
  bool cursor_visible_ = true;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> last_cursor_;
  bool first_ = true;
};

}  // namespace vantrel::tui::toolkit
