/*
 * Each draw renders into one cell buffer, compares it with the buffer of the frame before and
 * sends the difference, with any cursor change, in a single write. The buffers then swap roles,
 * and emptying the older one is how a whole repaint is forced.
 */
#include "tui/toolkit/terminal.hpp"

#include "tui/toolkit/render.hpp"

namespace vantrel::tui::toolkit {

Terminal::Terminal(int fd, std::function<TerminalSize()> size_source) : fd_(fd), size_source_(std::move(size_source)) {
  const TerminalSize initial = size();
  current_.resize(Rect{0, 0, initial.columns, initial.rows});
}

TerminalSize Terminal::size() const {
  return size_source_ ? size_source_() : terminal_size(fd_);
}

void Terminal::invalidate() {
  previous_.resize(Rect{});
}

void Terminal::write_between_frames(std::string_view bytes) {
  if (!bytes.empty()) write_all(fd_, bytes);
}

void Terminal::draw(const std::function<void(Frame&)>& render) {
  output_.clear();
  const TerminalSize now = size();
  const Rect area{0, 0, now.columns, now.rows};
  if (first_ || !(current_.area() == area)) {
    current_.resize(area);
    previous_.resize(Rect{});
    output_.append(clear_screen);
    first_ = false;
  } else {
    current_.reset();
  }
  Frame frame{current_};
  render(frame);
  render_diff(previous_, current_, output_);
  if (frame.cursor && area.contains(frame.cursor->first, frame.cursor->second)) {
    // The cursor is put back after any write, or when it moved.
    if (!output_.empty() || frame.cursor != last_cursor_ || !cursor_visible_) {
      append_cursor_move(output_, frame.cursor->first, frame.cursor->second);
    }
    if (!cursor_visible_) output_.append(show_cursor);
    cursor_visible_ = true;
    last_cursor_ = frame.cursor;
  } else if (cursor_visible_) {
    output_.append(hide_cursor);
    cursor_visible_ = false;
    last_cursor_.reset();
  }
  if (!output_.empty()) write_all(fd_, output_);
  std::swap(previous_, current_);
  // A draw that began with previous_ emptied, by a first frame, a resize or invalidate, leaves
  // that empty buffer in current_ after the swap. Giving it the area back keeps the next draw from
  // taking this for a size change and clearing the screen again.
  if (!(current_.area() == area)) current_.resize(area);
}

}  // namespace vantrel::tui::toolkit
