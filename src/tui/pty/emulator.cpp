#include "tui/pty/emulator.hpp"

#include <vterm.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "text/utf8.hpp"
#include "tui/pty/screen_lines.hpp"

namespace vantrel::tui::pty {

namespace {

toolkit::Color colour_of(const VTermColor& color, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return toolkit::Color{};
  if (VTERM_COLOR_IS_INDEXED(&color)) return toolkit::Color::indexed(color.indexed.idx);
  return toolkit::Color::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

ScreenCell convert(const VTermScreenCell& cell, const ClusterFilter& clusters) {
  ScreenCell out;
  if (cell.chars[0] == static_cast<std::uint32_t>(-1)) {
    out.continuation = true;
    return out;
  }
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    const std::uint32_t c = cell.chars[i];
    if (const std::string* cluster = clusters.cluster_text(c)) {
      out.text = *cluster;
      break;
    }
    if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff) || c < 0x20 || (c >= 0x7f && c < 0xa0)) continue;
    text::append_utf8(out.text, static_cast<char32_t>(c));
  }
  out.fg = colour_of(cell.fg, true);
  out.bg = colour_of(cell.bg, false);
  if (cell.attrs.bold) out.modifiers |= toolkit::bold;
  if (cell.attrs.italic) out.modifiers |= toolkit::italic;
  switch (cell.attrs.underline) {
    case VTERM_UNDERLINE_SINGLE:
      out.modifiers |= toolkit::underlined;
      break;
    case VTERM_UNDERLINE_DOUBLE:
      out.modifiers |= toolkit::double_underlined;
      break;
    case VTERM_UNDERLINE_CURLY:
      out.modifiers |= toolkit::curly_underlined;
      break;
    default:
      break;
  }
  if (cell.attrs.reverse) out.modifiers |= toolkit::reversed;
  if (cell.attrs.blink) out.modifiers |= toolkit::blinking;
  if (cell.attrs.strike) out.modifiers |= toolkit::crossed_out;
  if (cell.attrs.font & FaintConcealFilter::faint_font_bit) out.modifiers |= toolkit::dim;
  if (cell.attrs.font & FaintConcealFilter::concealed_font_bit) {
    // Concealed text is never shown: its cells hold blanks (in its colours), whatever the user's
    // terminal makes of the attribute.
    out.modifiers |= toolkit::hidden;
    if (!out.text.empty()) out.text.assign(static_cast<std::size_t>(std::max<int>(cell.width, 1)), ' ');
  }
  return out;
}

// A cell that reads as a plain blank: no text (or a space), the default colours, no attribute.
bool plain_blank(const VTermScreenCell& cell) {
  if (cell.chars[0] != 0 && cell.chars[0] != ' ') return false;
  if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) || !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) return false;
  const VTermScreenCellAttrs& a = cell.attrs;
  return !a.bold && !a.underline && !a.italic && !a.blink && !a.reverse && !a.strike && !a.font;
}

class VTermGrid final : public ScreenGrid {
 public:
  VTermGrid(VTermScreen* screen, const ClusterFilter& clusters) : screen_(screen), clusters_(clusters) {}
  ScreenCell cell(std::uint16_t row, std::uint16_t column) const override {
    VTermScreenCell cell{};
    if (!vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell)) return ScreenCell{};
    return convert(cell, clusters_);
  }

 private:
  VTermScreen* screen_;
  const ClusterFilter& clusters_;
};

}  // namespace

void FaintConcealFilter::filter(std::string_view bytes, std::string& out) {
  constexpr std::size_t longest_sequence = 256;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (state_ == State::Text) {
      const std::size_t escape = bytes.find('\x1b', at);
      if (escape == std::string_view::npos) {
        out.append(bytes.substr(at));
        return;
      }
      out.append(bytes.substr(at, escape - at));
      at = escape + 1;
      state_ = State::Escape;
      continue;
    }
    const char byte = bytes[at++];
    if (state_ == State::Escape) {
      if (byte == '[') {
        sequence_.assign("\x1b[");
        state_ = State::Csi;
      } else {
        out.push_back('\x1b');
        out.push_back(byte);
        state_ = byte == '\x1b' ? (out.pop_back(), State::Escape) : State::Text;
      }
      continue;
    }
    // In a CSI: parameters and intermediates collect, a final byte ends it.
    const auto value = static_cast<unsigned char>(byte);
    sequence_.push_back(byte);
    if (value >= 0x40 && value <= 0x7e) {
      if (byte == 'm') {
        finish_sgr(out);
      } else {
        out.append(sequence_);
      }
      sequence_.clear();
      state_ = State::Text;
    } else if (value < 0x20 || value > 0x3f || sequence_.size() > longest_sequence) {
      // Not a sequence this filter reads (or a control inside it): passed on as it came.
      out.append(sequence_);
      sequence_.clear();
      state_ = State::Text;
    }
  }
}

void FaintConcealFilter::finish_sgr(std::string& out) {
  const std::string_view parameters = std::string_view(sequence_).substr(2, sequence_.size() - 3);
  if (parameters.find_first_not_of("0123456789;:") != std::string_view::npos) {
    out.append(sequence_);  // a private form (ESC [ ? … m, ESC [ > … m): not the pen
    return;
  }
  // The common case, passed on as it is: no faint or concealed pen to carry and no item that could
  // touch either (2, 8, 22, 28 or a font 10–19; a colour's 2 or 8 only looks like one).
  if (!faint_ && !concealed_) {
    bool plain = true;
    for (std::size_t start = 0; start <= parameters.size() && plain;) {
      const std::size_t end = std::min(parameters.find(';', start), parameters.size());
      const std::string_view item = parameters.substr(start, end - start);
      plain = !(item == "2" || item == "8" || item == "22" || item == "28" || (item.size() == 2 && item[0] == '1'));
      start = end + 1;
    }
    if (plain) {
      out.append(sequence_);
      return;
    }
  }
  std::vector<std::string_view> kept;
  const bool faint_before = faint_;
  const bool concealed_before = concealed_;
  bool reset = false;
  std::vector<std::string_view> items;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(parameters.find(';', start), parameters.size());
    items.push_back(parameters.substr(start, end - start));
    if (end == parameters.size()) break;
    start = end + 1;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string_view item = items[i];
    if (item.empty() || item == "0") {
      faint_ = concealed_ = false;
      reset = true;
      kept.push_back(item);
    } else if (item == "2") {
      faint_ = true;
    } else if (item == "22") {
      faint_ = false;
      kept.push_back(item);
    } else if (item == "8") {
      concealed_ = true;
    } else if (item == "28") {
      concealed_ = false;
    } else if ((item == "38" || item == "48" || item == "58") && i + 1 < items.size()) {
      // A colour: 5;N or 2;R;G;B follow and are not attributes.
      const std::size_t extra = items[i + 1] == "5" ? 2 : items[i + 1] == "2" ? 4 : 0;
      for (std::size_t k = 0; k <= extra && i + k < items.size(); ++k) kept.push_back(items[i + k]);
      i += extra;
    } else if (item.size() == 2 && item[0] == '1') {
      // The agent's own choice of font is not kept (the fonts carry these two attributes).
    } else {
      kept.push_back(item);
    }
  }
  const unsigned font = (faint_ ? faint_font_bit : 0) | (concealed_ ? concealed_font_bit : 0);
  const bool changed = faint_ != faint_before || concealed_ != concealed_before || (reset && font != 0);
  std::string rewritten = "\x1b[";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) rewritten.push_back(';');
    rewritten.append(kept[i]);
  }
  if (changed || kept.empty()) {
    if (!kept.empty()) rewritten.push_back(';');
    rewritten.append(std::to_string(10 + font));
  }
  rewritten.push_back('m');
  out.append(rewritten);
}

void ClusterFilter::filter(std::string_view bytes, std::string& out) {
  std::string joined;
  if (!held_character_.empty()) {
    joined = std::exchange(held_character_, std::string());
    joined.append(bytes);
    bytes = joined;
  }
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80 && pending_.empty()) {
      // ASCII (escape sequences included) needs no look: pass the run on at once.
      std::size_t end = at;
      while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80) ++end;
      out.append(bytes.substr(at, end - at));
      joiner_ = toolkit::ClusterJoiner();
      joiner_.joins(static_cast<char32_t>(static_cast<unsigned char>(bytes[end - 1])));
      at = end;
      continue;
    }
    // One character: its bytes, perhaps cut at the end of this call.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::string character(bytes.substr(at, std::min(length, bytes.size() - at)));
    at += character.size();
    if (character.size() < length) {
      // The rest comes with the next call.
      held_character_ = character;
      break;
    }
    const text::DecodedCharacter decoded = text::decode_utf8_at(character, 0);
    const char32_t c = decoded.valid ? decoded.code_point : 0xFFFD;
    if (joiner_.joins(c)) {
      pending_.append(character);
      ++characters_;
      if (c != toolkit::zero_width_joiner &&
          (characters_ > 2 || joiner_.completed_flag() || toolkit::is_emoji_modifier(c))) {
        rewrite_ = true;
      }
      continue;
    }
    flush_cluster(out);
    if (c < 0x80) {
      out.append(character);
      continue;
    }
    pending_ = character;
    characters_ = 1;
  }
  // A cluster that must go on (after a joiner, or half a flag), or whose next character is cut in
  // the middle, waits for the next call.
  if (held_character_.empty() && !joiner_.open() && !joiner_.awaiting_pair()) flush_cluster(out);
}

void ClusterFilter::flush_cluster(std::string& out) {
  if (!rewrite_) {
    out.append(pending_);
  } else {
    std::size_t slot = 0;
    if (const auto found = slots_.find(pending_); found != slots_.end()) {
      slot = found->second;
    } else {
      slot = next_slot_;
      next_slot_ = (next_slot_ + 1) % marks;
      slots_.erase(table_[slot]);
      table_[slot] = pending_;
      slots_.emplace(pending_, slot);
    }
    text::append_utf8(out, U'\u3000');
    text::append_utf8(out, first_mark + static_cast<char32_t>(slot));
  }
  pending_.clear();
  characters_ = 0;
  rewrite_ = false;
}

const std::string* ClusterFilter::cluster_text(char32_t mark) const {
  if (mark < first_mark || mark >= first_mark + marks) return nullptr;
  const std::string& text = table_[mark - first_mark];
  return text.empty() ? nullptr : &text;
}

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
    if (prop == VTERM_PROP_MOUSE) {
      switch (value->number) {
        case VTERM_PROP_MOUSE_CLICK:
          self->mouse_ = MouseTracking::Click;
          break;
        case VTERM_PROP_MOUSE_DRAG:
          self->mouse_ = MouseTracking::Drag;
          break;
        case VTERM_PROP_MOUSE_MOVE:
          self->mouse_ = MouseTracking::Move;
          break;
        default:
          self->mouse_ = MouseTracking::None;
      }
    }
    return 1;
  }
  // Answers to the agent's terminal queries are not sent back (and without a reader libvterm
  // would complain about its full output buffer on standard error, under the interface's screen);
  // only what a query of ours asked for is kept.
  static void output(const char* bytes, std::size_t size, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (self->capture_ != nullptr) self->capture_->append(bytes, size);
  }
  static int pushline(int columns, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (self->history_capacity_ == 0) return 1;
    // Blanks without colour or attribute at the end of the row are dropped by the line anyway:
    // they are not converted at all (a flood of output scrolls thousands of lines a second).
    int used = columns;
    while (used > 0 && plain_blank(cells[used - 1])) --used;
    LineBuilder builder;
    for (int column = 0; column < used; ++column) builder.add(convert(cells[column], self->clusters_));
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
  vterm_output_set_callback(handle_->vt, Callbacks::output, this);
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
  filtered_.clear();
  attributes_.filter(bytes, filtered_);
  clustered_.clear();
  clusters_.filter(filtered_, clustered_);
  bytes = clustered_;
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

std::string Emulator::capture_into(const auto& action) const {
  std::string bytes;
  auto* self = const_cast<Emulator*>(this);
  self->capture_ = &bytes;
  action(handle_->vt);
  self->capture_ = nullptr;
  return bytes;
}

bool Emulator::bracketed_paste() const {
  return !capture_into([](VTerm* vt) { vterm_keyboard_start_paste(vt); }).empty();
}

bool Emulator::application_cursor_keys() const {
  return capture_into([](VTerm* vt) { vterm_keyboard_key(vt, VTERM_KEY_UP, VTERM_MOD_NONE); }) == "\x1bOA";
}

std::string Emulator::mouse_report(const MouseInput& input) {
  const auto modifiers = static_cast<VTermModifier>(input.modifiers & 7);
  return capture_into([&](VTerm* vt) {
    vterm_mouse_move(vt, input.row, input.column, modifiers);
    switch (input.kind) {
      case MouseInput::Kind::Press:
      case MouseInput::Kind::Release:
        vterm_mouse_button(vt, std::clamp<int>(input.button, 1, 3), input.kind == MouseInput::Kind::Press, modifiers);
        break;
      case MouseInput::Kind::Motion:
        break;
      case MouseInput::Kind::WheelUp:
        vterm_mouse_button(vt, 4, true, modifiers);
        break;
      case MouseInput::Kind::WheelDown:
        vterm_mouse_button(vt, 5, true, modifiers);
        break;
      case MouseInput::Kind::WheelLeft:
        vterm_mouse_button(vt, 6, true, modifiers);
        break;
      case MouseInput::Kind::WheelRight:
        vterm_mouse_button(vt, 7, true, modifiers);
        break;
    }
  });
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
  return screen_to_lines(VTermGrid(handle_->screen, clusters_), rows_, columns_);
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
    std::vector<toolkit::Line> top = screen_to_lines(VTermGrid(handle_->screen, clusters_), screen_rows, columns_);
    std::move(top.begin(), top.end(), std::back_inserter(view));
  }
  return view;
}

}  // namespace vantrel::tui::pty
