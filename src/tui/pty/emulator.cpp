#include "tui/pty/emulator.hpp"

#include <vterm.h>

#include <algorithm>

#include "text/utf8.hpp"
#include "tui/pty/screen_lines.hpp"

namespace vantrel::tui::pty {

namespace {

toolkit::Color colour_of(const VTermColor& color, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return toolkit::Color{};
  if (VTERM_COLOR_IS_INDEXED(&color)) return toolkit::Color::indexed(color.indexed.idx);
  return toolkit::Color::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

ScreenCell convert(const VTermScreenCell& cell) {
  ScreenCell out;
  if (cell.chars[0] == static_cast<std::uint32_t>(-1)) {
    out.continuation = true;
    return out;
  }
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    const std::uint32_t c = cell.chars[i];
    if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff) || c < 0x20 || (c >= 0x7f && c < 0xa0)) continue;
    text::append_utf8(out.text, static_cast<char32_t>(c));
  }
  out.fg = colour_of(cell.fg, true);
  out.bg = colour_of(cell.bg, false);
  if (cell.attrs.bold) out.modifiers |= toolkit::bold;
  if (cell.attrs.italic) out.modifiers |= toolkit::italic;
  if (cell.attrs.underline) out.modifiers |= toolkit::underlined;
  if (cell.attrs.reverse) out.modifiers |= toolkit::reversed;
  return out;
}

class VTermGrid final : public ScreenGrid {
 public:
  explicit VTermGrid(VTermScreen* screen) : screen_(screen) {}
  ScreenCell cell(std::uint16_t row, std::uint16_t column) const override {
    VTermScreenCell cell{};
    if (!vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell)) return ScreenCell{};
    return convert(cell);
  }

 private:
  VTermScreen* screen_;
};

void discard_output(const char*, std::size_t, void*) {}

}  // namespace

struct Emulator::Handle {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  ~Handle() {
    if (vt != nullptr) vterm_free(vt);
  }
};

struct Emulator::Callbacks {
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) self->alternate_ = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_hidden_ = value->boolean == 0;
    return 1;
  }
  static int pushline(int columns, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (self->history_capacity_ == 0) return 1;
    LineBuilder builder;
    for (int column = 0; column < columns; ++column) builder.add(convert(cells[column]));
    if (self->history_.size() == self->history_capacity_) self->history_.pop_front();
    self->history_.push_back(builder.finish());
    return 1;
  }
};

namespace {
const VTermScreenCallbacks screen_callbacks = {
    nullptr, nullptr, nullptr, Emulator::Callbacks::settermprop, nullptr, nullptr, Emulator::Callbacks::pushline,
    nullptr};
}  // namespace

Emulator::Emulator(std::uint16_t rows, std::uint16_t columns, std::size_t history_capacity)
    : handle_(std::make_unique<Handle>()),
      history_capacity_(history_capacity),
      rows_(std::max<std::uint16_t>(rows, 1)),
      columns_(std::max<std::uint16_t>(columns, 1)) {
  handle_->vt = vterm_new(rows_, columns_);
  vterm_set_utf8(handle_->vt, 1);
  // Answers to the agent's terminal queries are not sent back; without a reader libvterm would
  // complain about its full output buffer on standard error, under the interface's screen.
  vterm_output_set_callback(handle_->vt, discard_output, nullptr);
  handle_->screen = vterm_obtain_screen(handle_->vt);
  vterm_screen_set_callbacks(handle_->screen, &screen_callbacks, this);
  vterm_screen_enable_altscreen(handle_->screen, 1);
  vterm_screen_set_damage_merge(handle_->screen, VTERM_DAMAGE_SCROLL);
  vterm_screen_reset(handle_->screen, 1);
}

Emulator::~Emulator() = default;

void Emulator::process(std::string_view bytes) {
  // libvterm decodes a write's text into an array on the stack, one code point per byte: a write
  // of megabytes (a burst coalesced from many reads) overflows the stack. Slices keep it small;
  // a sequence cut between two slices is kept by libvterm for the next, as between two reads.
  constexpr std::size_t slice = 4096;
  while (!bytes.empty()) {
    const std::size_t size = std::min(bytes.size(), slice);
    vterm_input_write(handle_->vt, bytes.data(), size);
    bytes.remove_prefix(size);
  }
}

void Emulator::set_size(std::uint16_t rows, std::uint16_t columns) {
  rows_ = std::max<std::uint16_t>(rows, 1);
  columns_ = std::max<std::uint16_t>(columns, 1);
  vterm_set_size(handle_->vt, rows_, columns_);
}

CursorState Emulator::cursor() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(handle_->vt), &position);
  return CursorState{static_cast<std::uint16_t>(std::max(position.row, 0)),
                     static_cast<std::uint16_t>(std::max(position.col, 0)), cursor_hidden_};
}

std::size_t Emulator::scrollback() const {
  return alternate_ ? 0 : history_.size();
}

std::vector<toolkit::Line> Emulator::lines() const {
  return screen_to_lines(VTermGrid(handle_->screen), rows_, columns_);
}

std::vector<toolkit::Line> Emulator::lines_at(std::size_t offset) const {
  const std::size_t back = std::min(offset, scrollback());
  if (back == 0) return lines();
  std::vector<toolkit::Line> view;
  view.reserve(rows_);
  for (std::size_t i = history_.size() - back; i < history_.size() && view.size() < rows_; ++i) {
    view.push_back(history_[i]);
  }
  if (view.size() < rows_) {
    const auto screen_rows = static_cast<std::uint16_t>(rows_ - view.size());
    std::vector<toolkit::Line> top = screen_to_lines(VTermGrid(handle_->screen), screen_rows, columns_);
    std::move(top.begin(), top.end(), std::back_inserter(view));
  }
  return view;
}

}  // namespace vantrel::tui::pty
