#include "tui/pty/emulator.hpp"

#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "text/decimal.hpp"
#include "text/utf8.hpp"
#include "tui/pty/screen_lines.hpp"
#include "vantrel/build_config.hpp"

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
    // In a CSI: parameters and intermediates collect, a final byte ends it. They are taken in one
    // piece (whatever a cut at the longest sequence passes on, it passes on unchanged).
    if (const auto first = static_cast<unsigned char>(byte); first >= 0x20 && first <= 0x3f) {
      std::size_t end = at;
      while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x20 &&
             static_cast<unsigned char>(bytes[end]) <= 0x3f) {
        ++end;
      }
      sequence_.append(bytes.substr(at - 1, end + 1 - at));
      at = end;
      if (sequence_.size() > longest_sequence) {
        out.append(sequence_);
        sequence_.clear();
        state_ = State::Text;
      }
      continue;
    }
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
  // One look at the parameters: a private form (ESC [ ? … m, ESC [ > … m) is not the pen; and
  // whether an item could touch faint or concealed (2, 8, 22, 28 or a font 10–19; a colour's 2 or 8
  // only looks like one).
  bool touches = false;
  std::size_t item = 0;
  for (std::size_t i = 0; i <= parameters.size(); ++i) {
    const char c = i < parameters.size() ? parameters[i] : ';';
    if (c == ';') {
      const std::string_view text = parameters.substr(item, i - item);
      touches =
          touches || text == "2" || text == "8" || text == "22" || text == "28" || (text.size() == 2 && text[0] == '1');
      item = i + 1;
    } else if ((c < '0' || c > '9') && c != ':') {
      out.append(sequence_);
      return;
    }
  }
  // The common case, passed on as it is: no faint or concealed pen to carry and no item that could
  // touch either.
  if (!faint_ && !concealed_ && !touches) {
    out.append(sequence_);
    return;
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

// Follows the output on its way to libvterm as libvterm's parser reads it, far enough to find the
// runs of printable ASCII outside any sequence, and to know whether such a run prints as it is:
// the character set in use for them (G0–G3 designated by ESC ( ) * + - . /, shifted in by SI, SO,
// LS2, LS3) must be ASCII, and origin mode and left and right margins must not both be on (there
// a cursor move stops at the right margin while text goes past it). It errs on the side of "no":
// a restored cursor (DECRC, SCORC, leaving mode 1048 or 1049) may bring back a character set or
// origin mode it cannot see, so after one of those, anything once set stays suspect until a full
// reset (RIS).
class TextScanner {
 public:
  // Reads bytes from `at` up to the first printable ASCII byte in text (its index, or
  // bytes.size() when none comes).
  std::size_t next_text(std::string_view bytes, std::size_t at) {
    for (; at < bytes.size(); ++at) {
      const auto byte = static_cast<unsigned char>(bytes[at]);
      if (state_ == State::Ground) {
        if (byte >= 0x20 && byte < 0x7f) {
          shifted_run_ = std::exchange(single_shift_, false);
          return at;
        }
        if (byte >= 0x80) continue;  // UTF-8 text
      } else if (state_ == State::Csi && byte >= 0x30 && byte <= 0x3f && csi_started_ && csi_leader_ != '?') {
        continue;  // parameters of a sequence whose parameters tell nothing here
      }
      step(byte);
    }
    return at;
  }
  // Whether a run of printable ASCII now prints as ASCII, with cursor moves that follow it.
  bool plain_text() const { return !charset_unknown_ && !shifted_run_ && ascii_[gl_] && !(origin_ && margins_); }

 private:
  enum class State : std::uint8_t { Ground, Escape, Csi, String };

  void step(unsigned char byte) {
    if (byte == 0x1b) {
      state_ = State::Escape;
      intermediates_.clear();
      return;
    }
    if (byte == 0x18 || byte == 0x1a) {  // CAN, SUB: the sequence is dropped
      state_ = State::Ground;
      return;
    }
    if (byte == 0x0e) {  // SO
      shift(1);
      return;
    }
    if (byte == 0x0f) {  // SI; libvterm may not take it inside a string
      if (state_ == State::String && gl_ != 0) charset_unknown_ = true;
      shift(0);
      return;
    }
    switch (state_) {
      case State::Ground:
        return;
      case State::String:
        if (byte == 0x07) state_ = State::Ground;
        return;
      case State::Escape:
        if (byte < 0x20 || byte >= 0x7f) {
          if (byte >= 0x80) state_ = State::Ground;
          return;
        }
        if (byte < 0x30) {
          if (intermediates_.size() < 4) intermediates_.push_back(static_cast<char>(byte));
          return;
        }
        escape(static_cast<char>(byte));
        return;
      case State::Csi:
        csi(byte);
        return;
    }
  }

  void shift(int set) {
    gl_ = set;
    if (set != 0) changed_ = true;
  }

  void escape(char final) {
    state_ = State::Ground;
    if (intermediates_.empty()) {
      switch (final) {
        case '[':
          state_ = State::Csi;
          csi_started_ = false;
          csi_leader_ = 0;
          csi_parameters_.clear();
          csi_intermediates_ = false;
          return;
        case ']':
        case 'P':
        case 'X':
        case '^':
        case '_':
          state_ = State::String;
          return;
        case 'c':
          *this = TextScanner();
          return;
        case '8':
          restored();
          return;
        case 'n':
          shift(2);
          return;
        case 'o':
          shift(3);
          return;
        case 'N':  // SS2, SS3: the next character comes from G2 or G3
        case 'O':
          single_shift_ = true;
          return;
        default:
          return;
      }
    }
    const std::string_view sets_94 = "()*+";
    const std::string_view sets_96 = "-./";
    const char first = intermediates_[0];
    if (const std::size_t g = sets_94.find(first); g != std::string_view::npos) {
      const bool ascii = intermediates_.size() == 1 && final == 'B';
      ascii_[g] = ascii;
      if (!ascii) changed_ = true;
    } else if (const std::size_t g96 = sets_96.find(first); g96 != std::string_view::npos) {
      ascii_[g96 + 1] = false;
      changed_ = true;
    } else if (first == '%') {
      charset_unknown_ = true;
    }
  }

  void csi(unsigned char byte) {
    if (byte < 0x20) return;  // a control in the middle is carried out; the sequence goes on
    if (byte >= 0x40 && byte <= 0x7e) {
      state_ = State::Ground;
      if (csi_intermediates_) return;
      if (csi_leader_ == 0 && byte == 'u') restored();
      if (csi_leader_ == '?' && (byte == 'h' || byte == 'l')) private_modes(byte == 'h');
      return;
    }
    if (byte >= 0x30 && byte <= 0x3f) {
      if (!csi_started_ && byte >= 0x3c) {
        csi_leader_ = static_cast<char>(byte);
      } else if (csi_leader_ == '?' && csi_parameters_.size() < 64) {
        csi_parameters_.push_back(static_cast<char>(byte));
      }
      csi_started_ = true;
      return;
    }
    csi_started_ = true;
    if (byte >= 0x20 && byte < 0x30) {
      csi_intermediates_ = true;
    } else if (byte >= 0x80) {
      state_ = State::Ground;
    }
  }

  void private_modes(bool set) {
    std::string_view parameters = csi_parameters_;
    while (true) {
      const std::size_t end = std::min(parameters.find(';'), parameters.size());
      const std::string_view mode = parameters.substr(0, end);
      if (mode == "6") {
        origin_ = set;
        if (set) origin_seen_ = true;
      } else if (mode == "69") {
        margins_ = set;
      } else if (!set && (mode == "1048" || mode == "1049")) {
        restored();
      }
      if (end == parameters.size()) break;
      parameters.remove_prefix(end + 1);
    }
  }

  // A saved cursor came back, perhaps with a character set and origin mode of its time.
  void restored() {
    if (changed_) charset_unknown_ = true;
    if (origin_seen_) origin_ = true;
  }

  State state_ = State::Ground;
  std::string intermediates_;
  bool csi_started_ = false;
  char csi_leader_ = 0;
  std::string csi_parameters_;  // those of a private mode (ESC [ ? …) only
  bool csi_intermediates_ = false;
  int gl_ = 0;
  bool ascii_[4] = {true, false, false, false};  // G1–G3 are not taken for ASCII until designated so
  bool changed_ = false;                         // a set other than ASCII was used since the reset
  bool charset_unknown_ = false;
  bool single_shift_ = false;  // since the last run
  bool shifted_run_ = false;   // the run found last follows a single shift
  bool origin_ = false;
  bool origin_seen_ = false;
  bool margins_ = false;
};

// The agent's screen, kept here on top of libvterm's state layer (which parses the output, keeps
// the cursor, the pen, the modes and the scroll region) rather than in libvterm's screen layer:
// that one keeps each screen as one block of cells and moves the whole block one row up for every
// line that scrolls, which made a flood of output cost several times what the user's terminal
// spends on it. Here a screen is a vector of rows, and a scroll of whole rows moves the rows, not
// their cells. Everything else follows libvterm's screen layer cell for cell (what a glyph, a
// scroll of part of a row and a resize leave in the cells, and which lines go to the history),
// except that erased cells take the pen's colours only, as in the user's terminal (libvterm 0.1.4
// keeps the whole pen there, so a reversed or underlined pen showed across erased space), and
// that shrinking keeps the cursor on the screen (resize below).
struct GridCell {
  std::uint32_t chars[VTERM_MAX_CHARS_PER_CELL] = {};  // chars[0] == -1: the second column of a wide one
  VTermScreenCellAttrs attrs = {};
  VTermColor fg = {};
  VTermColor bg = {};
  bool protected_cell = false;
};

struct GridPen {
  VTermScreenCellAttrs attrs = {};
  VTermColor fg = {};
  VTermColor bg = {};
};

using GridRow = std::vector<GridCell>;
constexpr std::uint32_t continuation_mark = static_cast<std::uint32_t>(-1);

struct Emulator::Handle {
  VTerm* vt = nullptr;
  VTermState* state = nullptr;
  std::vector<GridRow> screens[2];  // primary, alternate
  int active = 0;
  int rows = 0;
  int columns = 0;
  GridPen pen;
  bool global_reverse = false;
  TextScanner scanner;
  // What libvterm did with one character written alone (see write_text): it printed it (plain: in
  // one cell, as written, on a line of single width, nothing moved aside for it).
  struct Watch {
    bool active = false;
    bool printed = false;
    bool plain = false;
    bool disturbed = false;
    bool protected_cell = false;
    unsigned char expected = 0;
    int row = 0;
    int column = 0;
  } watch;
  ~Handle() {
    if (vt != nullptr) vterm_free(vt);
  }

  std::vector<GridRow>& screen() { return screens[active]; }
  const std::vector<GridRow>& screen() const { return screens[active]; }
  GridCell* cell_at(int row, int column) {
    if (row < 0 || row >= rows || column < 0 || column >= columns) return nullptr;
    return &screens[active][static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  }
  // A cell an erase or a scroll leaves: no text, the pen's colours and no attribute.
  GridCell erased() const {
    GridCell cell;
    cell.fg = pen.fg;
    cell.bg = pen.bg;
    return cell;
  }
  // A cell a resize adds: no text, the whole pen.
  GridCell added() const {
    GridCell cell;
    cell.attrs = pen.attrs;
    cell.fg = pen.fg;
    cell.bg = pen.bg;
    return cell;
  }
  // The cell as libvterm's screen layer gives it.
  VTermScreenCell screen_cell(const GridRow& row, int column) const {
    VTermScreenCell out{};
    const GridCell& cell = row[static_cast<std::size_t>(column)];
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL; ++i) {
      out.chars[i] = cell.chars[i];
      if (cell.chars[i] == 0) break;
    }
    out.attrs = cell.attrs;
    out.attrs.reverse = cell.attrs.reverse ^ (global_reverse ? 1U : 0U);
    out.fg = cell.fg;
    out.bg = cell.bg;
    const bool wide = column + 1 < static_cast<int>(row.size()) &&
                      row[static_cast<std::size_t>(column) + 1].chars[0] == continuation_mark;
    out.width = wide ? 2 : 1;
    return out;
  }
  // Whether the row holds no text from `column` on.
  bool row_blank_from(const GridRow& row, int column) const {
    for (std::size_t c = static_cast<std::size_t>(std::max(column, 0)); c < row.size(); ++c) {
      if (row[c].chars[0] != 0) return false;
    }
    return true;
  }
};

namespace {

class OwnGrid final : public ScreenGrid {
 public:
  OwnGrid(const Emulator::Handle& handle, const ClusterFilter& clusters) : handle_(handle), clusters_(clusters) {}
  ScreenCell cell(std::uint16_t row, std::uint16_t column) const override {
    if (row >= handle_.rows || column >= handle_.columns) return ScreenCell{};
    return convert(handle_.screen_cell(handle_.screen()[row], column), clusters_);
  }

 private:
  const Emulator::Handle& handle_;
  const ClusterFilter& clusters_;
};

}  // namespace

struct Emulator::Callbacks {
  static Emulator& self_of(void* user) { return *static_cast<Emulator*>(user); }

  static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    Handle& h = *self_of(user).handle_;
    GridCell* cell = h.cell_at(pos.row, pos.col);
    if (cell == nullptr) return 0;
    int i = 0;
    for (; i < VTERM_MAX_CHARS_PER_CELL && info->chars[i] != 0; ++i) cell->chars[i] = info->chars[i];
    if (i < VTERM_MAX_CHARS_PER_CELL) cell->chars[i] = 0;
    cell->attrs = h.pen.attrs;
    cell->fg = h.pen.fg;
    cell->bg = h.pen.bg;
    cell->protected_cell = info->protected_cell != 0;
    cell->attrs.dwl = info->dwl;
    cell->attrs.dhl = info->dhl;
    for (int column = 1; column < info->width; ++column) {
      if (GridCell* next = h.cell_at(pos.row, pos.col + column)) next->chars[0] = continuation_mark;
    }
    if (h.watch.active) {
      h.watch.printed = true;
      h.watch.plain = info->width == 1 && info->chars[0] == h.watch.expected && info->chars[1] == 0 && info->dwl == 0 &&
                      info->dhl == 0;
      h.watch.protected_cell = cell->protected_cell;
      h.watch.row = pos.row;
      h.watch.column = pos.col;
    }
    return 1;
  }

  static int movecursor(VTermPos, VTermPos, int, void*) { return 1; }

  // A scroll of whole rows moves the rows. Anything else (part of a row, sideways, or more rows
  // than the region holds) is left to libvterm, which calls moverect and erase below.
  static int scrollrect(VTermRect rect, int downward, int rightward, void* user) {
    Emulator& self = self_of(user);
    Handle& h = *self.handle_;
    if (rightward != 0) h.watch.disturbed = true;  // insert mode moves the row's rest aside
    const int height = rect.end_row - rect.start_row;
    if (rightward != 0 || downward == 0 || rect.start_col != 0 || rect.end_col != h.columns || rect.start_row < 0 ||
        rect.end_row > h.rows || std::abs(downward) >= height) {
      return 0;
    }
    std::vector<GridRow>& screen = h.screen();
    const auto first = screen.begin() + rect.start_row;
    const auto last = screen.begin() + rect.end_row;
    if (downward > 0) {
      // Rows leaving the top of the primary screen go to the history.
      if (rect.start_row == 0 && h.active == 0) {
        for (int row = 0; row < downward; ++row) self.push_history(&screen[static_cast<std::size_t>(row)]);
      }
      std::rotate(first, first + downward, last);
      for (auto row = last - downward; row != last; ++row) std::fill(row->begin(), row->end(), h.erased());
    } else {
      std::rotate(first, last + downward, last);
      for (auto row = first; row != first - downward; ++row) std::fill(row->begin(), row->end(), h.erased());
    }
    return 1;
  }

  static int moverect(VTermRect dest, VTermRect src, void* user) {
    Handle& h = *self_of(user).handle_;
    h.watch.disturbed = true;
    const int columns = src.end_col - src.start_col;
    const int downward = src.start_row - dest.start_row;
    if (columns <= 0) return 1;
    const auto copy_row = [&](int row) {
      GridRow& to = h.screen()[static_cast<std::size_t>(row)];
      const GridRow& from = h.screen()[static_cast<std::size_t>(row + downward)];
      std::memmove(&to[static_cast<std::size_t>(dest.start_col)], &from[static_cast<std::size_t>(src.start_col)],
                   static_cast<std::size_t>(columns) * sizeof(GridCell));
    };
    if (downward < 0) {
      for (int row = dest.end_row - 1; row >= dest.start_row; --row) copy_row(row);
    } else {
      for (int row = dest.start_row; row < dest.end_row; ++row) copy_row(row);
    }
    return 1;
  }

  static int erase(VTermRect rect, int selective, void* user) {
    Handle& h = *self_of(user).handle_;
    h.watch.disturbed = true;
    const GridCell blank = h.erased();
    for (int row = std::max(rect.start_row, 0); row < h.rows && row < rect.end_row; ++row) {
      const VTermLineInfo* info = vterm_state_get_lineinfo(h.state, row);
      for (int column = std::max(rect.start_col, 0); column < rect.end_col && column < h.columns; ++column) {
        GridCell& cell = h.screen()[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
        if (selective != 0 && cell.protected_cell) continue;
        cell = blank;
        cell.attrs.dwl = info->doublewidth;
        cell.attrs.dhl = info->doubleheight;
      }
    }
    return 1;
  }

  static int initpen(void*) { return 1; }

  static int setpenattr(VTermAttr attr, VTermValue* value, void* user) {
    GridPen& pen = self_of(user).handle_->pen;
    switch (attr) {
      case VTERM_ATTR_BOLD:
        pen.attrs.bold = value->boolean != 0;
        break;
      case VTERM_ATTR_UNDERLINE:
        pen.attrs.underline = static_cast<unsigned>(value->number) & 3U;
        break;
      case VTERM_ATTR_ITALIC:
        pen.attrs.italic = value->boolean != 0;
        break;
      case VTERM_ATTR_BLINK:
        pen.attrs.blink = value->boolean != 0;
        break;
      case VTERM_ATTR_REVERSE:
        pen.attrs.reverse = value->boolean != 0;
        break;
      case VTERM_ATTR_STRIKE:
        pen.attrs.strike = value->boolean != 0;
        break;
      case VTERM_ATTR_FONT:
        pen.attrs.font = static_cast<unsigned>(value->number) & 15U;
        break;
      case VTERM_ATTR_FOREGROUND:
        pen.fg = value->color;
        break;
      case VTERM_ATTR_BACKGROUND:
        pen.bg = value->color;
        break;
      default:
        return 0;
    }
    return 1;
  }

  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) {
      self->alternate_ = value->boolean != 0;
      self->handle_->active = self->alternate_ ? 1 : 0;
    }
    if (prop == VTERM_PROP_REVERSE) self->handle_->global_reverse = value->boolean != 0;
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

  static int bell(void*) { return 1; }

  // Fewer rows on the primary screen: the rows below the cursor that hold nothing go first, then
  // rows leave the top for the history, so the cursor's row stays on the screen. Both screens then
  // keep what fits and the new cells take the pen.
  static int resize(int rows, int columns, VTermPos* delta, void* user) {
    Emulator& self = self_of(user);
    Handle& h = *self.handle_;
    if (h.active == 0 && rows < h.rows) {
      VTermPos cursor{};
      vterm_state_get_cursorpos(h.state, &cursor);
      int row = h.rows - 1;
      for (; row >= rows; --row) {
        if (!h.row_blank_from(h.screen()[static_cast<std::size_t>(row)], 0) || cursor.row == row) break;
      }
      // libvterm's screen layer scrolls by all that does not fit, which can leave the cursor above
      // the screen (and everything written after it lost) when text stands below the cursor;
      // here at most the rows above the cursor leave, and what still does not fit is cut from the
      // bottom, as a terminal does.
      const int scroll = std::min(row + 1 - rows, std::max(cursor.row, 0));
      if (scroll > 0) {
        scrollrect(VTermRect{0, h.rows, 0, h.columns}, scroll, 0, user);
        delta->row -= scroll;
      }
    }
    const GridCell added = h.added();
    for (std::vector<GridRow>& screen : h.screens) {
      screen.resize(static_cast<std::size_t>(rows), GridRow(static_cast<std::size_t>(columns), added));
      for (GridRow& row : screen) row.resize(static_cast<std::size_t>(columns), added);
    }
    h.rows = rows;
    h.columns = columns;
    return 1;
  }

  static int setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }

  // What a query of ours asked for goes to it; anything else is libvterm's answer to a query of
  // the agent's (device attributes, status, cursor position), kept for take_replies. An agent
  // asking without ever reading can hold at most reply_limit bytes here; beyond that answers are
  // dropped, as a terminal whose input nobody reads would have to.
  static void output(const char* bytes, std::size_t size, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (self->capture_ != nullptr) {
      self->capture_->append(bytes, size);
    } else if (self->replies_.size() + size <= reply_limit) {
      self->replies_.append(bytes, size);
    }
  }

  // Queries libvterm does not know. The terminal's name and version (XTVERSION, CSI > q or
  // CSI > 0 q) is answered with vantrel's own, as a terminal multiplexer names itself: the agent
  // runs in vantrel's emulator, not in the user's terminal. The kitty keyboard query (CSI ? u) is
  // left unanswered, as a terminal without that protocol does: the device attributes the agent
  // asks for after it tell it so.
  static int unrecognised_csi(const char* leader, const long args[], int argcount, const char* intermed, char command,
                              void* user) {
    if (command != 'q' || leader == nullptr || std::strcmp(leader, ">") != 0 || intermed != nullptr || argcount > 1 ||
        (argcount == 1 && CSI_ARG_OR(args[0], 0) != 0)) {
      return 0;
    }
    const std::string answer = std::string("\x1bP>|vantrel ") + build::version + "\x1b\\";
    output(answer.data(), answer.size(), user);
    return 1;
  }
};

namespace {
const VTermParserCallbacks unrecognised_callbacks = {.csi = Emulator::Callbacks::unrecognised_csi};
const VTermStateCallbacks state_callbacks = {
    Emulator::Callbacks::putglyph,   Emulator::Callbacks::movecursor,  Emulator::Callbacks::scrollrect,
    Emulator::Callbacks::moverect,   Emulator::Callbacks::erase,       Emulator::Callbacks::initpen,
    Emulator::Callbacks::setpenattr, Emulator::Callbacks::settermprop, Emulator::Callbacks::bell,
    Emulator::Callbacks::resize,     Emulator::Callbacks::setlineinfo};
}  // namespace

namespace {

// What the conversion of a cell reads of its pen: equal pens give equal styles.
bool same_pen(const GridCell& a, const GridCell& b) {
  return a.attrs.bold == b.attrs.bold && a.attrs.underline == b.attrs.underline && a.attrs.italic == b.attrs.italic &&
         a.attrs.blink == b.attrs.blink && a.attrs.reverse == b.attrs.reverse && a.attrs.strike == b.attrs.strike &&
         a.attrs.font == b.attrs.font && std::memcmp(&a.fg, &b.fg, sizeof a.fg) == 0 &&
         std::memcmp(&a.bg, &b.bg, sizeof a.bg) == 0;
}

// A cell that reads as a plain blank: no text (or a space), the default colours, no attribute.
bool plain_blank_cell(const GridCell& cell, bool global_reverse) {
  if (cell.chars[0] != 0 && cell.chars[0] != ' ') return false;
  if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) || !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) return false;
  const VTermScreenCellAttrs& a = cell.attrs;
  return !a.bold && !a.underline && !a.italic && !a.blink && (a.reverse != 0) == global_reverse && !a.strike && !a.font;
}

static_assert(std::is_trivially_copyable_v<toolkit::Style>);

// Writes a history line's compact form: a cell's text goes into the run of its style.
class HistoryLineWriter {
 public:
  explicit HistoryLineWriter(std::string& out) : out_(out) {}
  void add(std::string_view text, const toolkit::Style& style) {
    if (!open_ || !(style == style_)) {
      close();
      out_.append(reinterpret_cast<const char*>(&style), sizeof style);
      size_at_ = out_.size();
      out_.append(sizeof(std::uint32_t), '\0');
      style_ = style;
      open_ = true;
    }
    out_.append(text.empty() ? std::string_view(" ") : text);
  }
  // A character in the style of the run still open.
  void add_to_run(char text) { out_.push_back(text); }
  void close() {
    if (!open_) return;
    const auto size = static_cast<std::uint32_t>(out_.size() - size_at_ - sizeof(std::uint32_t));
    std::memcpy(out_.data() + size_at_, &size, sizeof size);
    open_ = false;
  }

 private:
  std::string& out_;
  toolkit::Style style_;
  std::size_t size_at_ = 0;
  bool open_ = false;
};

// The line a compact history line stands for: what LineBuilder makes of the same cells one by one.
// A run in a style makes one piece of a span at once; in no style, its blanks at the end are held
// back as LineBuilder holds blank cells (a cell without text is a space in the run).
toolkit::Line expand_history_line(std::string_view compact) {
  LineBuilder builder;
  const toolkit::Style none;
  while (compact.size() >= sizeof(toolkit::Style) + sizeof(std::uint32_t)) {
    toolkit::Style style;
    std::memcpy(&style, compact.data(), sizeof style);
    std::uint32_t size = 0;
    std::memcpy(&size, compact.data() + sizeof style, sizeof size);
    compact.remove_prefix(sizeof style + sizeof size);
    const std::string_view text = compact.substr(0, size);
    compact.remove_prefix(text.size());
    if (!(style == none)) {
      builder.add_styled(text, style);
      continue;
    }
    const std::size_t last = text.find_last_not_of(' ');
    const std::size_t body = last == std::string_view::npos ? 0 : last + 1;
    if (body > 0) builder.add_styled(text.substr(0, body), none);
    for (std::size_t blank = body; blank < text.size(); ++blank) builder.add_styled(" ", none);
  }
  return builder.finish();
}

}  // namespace

void Emulator::push_history(const void* row_cells) {
  if (history_capacity_ == 0) return;
  const Handle& h = *handle_;
  const GridRow& row = *static_cast<const GridRow*>(row_cells);
  // Blanks without colour or attribute at the end of the row are dropped by the line anyway:
  // they are not converted at all (a flood of output scrolls thousands of lines a second).
  int used = h.columns;
  while (used > 0 && plain_blank_cell(row[static_cast<std::size_t>(used) - 1], h.global_reverse)) --used;
  // The oldest line's storage is reused once the history is full.
  std::string compact;
  if (history_.size() == history_capacity_) {
    compact = std::move(history_.front());
    history_.pop_front();
    compact.clear();
  }
  // A printable ASCII character (or none) in the pen of the cell before takes that cell's style
  // without converting its pen again; anything else goes the whole way.
  HistoryLineWriter writer(compact);
  const GridCell* styled = nullptr;
  toolkit::Style style;
  for (int column = 0; column < used; ++column) {
    const GridCell& cell = row[static_cast<std::size_t>(column)];
    const std::uint32_t c = cell.chars[0];
    const bool ascii = c == 0 || (c >= 0x20 && c < 0x7f && cell.chars[1] == 0);
    if (!ascii || cell.attrs.font != 0) {
      const ScreenCell converted = convert(h.screen_cell(row, column), clusters_);
      if (!converted.continuation) writer.add(converted.text, style_of(converted));
      styled = nullptr;
      continue;
    }
    const char text = c == 0 ? ' ' : static_cast<char>(c);
    if (styled != nullptr && same_pen(*styled, cell)) {
      writer.add_to_run(text);  // the run the cell before went to
      continue;
    }
    style = style_of(convert(h.screen_cell(row, column), clusters_));
    styled = &cell;
    writer.add(std::string_view(&text, 1), style);
  }
  writer.close();
  history_.push_back(std::move(compact));
}

Emulator::Emulator(std::uint16_t rows, std::uint16_t columns, std::size_t history_capacity)
    : handle_(std::make_unique<Handle>()),
      history_capacity_(history_capacity),
      rows_(std::max<std::uint16_t>(rows, 1)),
      columns_(std::max<std::uint16_t>(columns, 1)) {
  handle_->vt = vterm_new(rows_, columns_);
  vterm_set_utf8(handle_->vt, 1);
  vterm_output_set_callback(handle_->vt, Callbacks::output, this);
  handle_->rows = rows_;
  handle_->columns = columns_;
  for (std::vector<GridRow>& screen : handle_->screens) {
    screen.assign(rows_, GridRow(columns_, GridCell{}));
  }
  handle_->state = vterm_obtain_state(handle_->vt);
  vterm_state_set_callbacks(handle_->state, &state_callbacks, this);
  vterm_state_set_unrecognised_fallbacks(handle_->state, &unrecognised_callbacks, this);
  vterm_state_reset(handle_->state, 1);
}

Emulator::~Emulator() = default;

void Emulator::process(std::string_view bytes) {
  // libvterm decodes a write's text into an array on the stack, one code point per byte: a write
  // of megabytes (a burst coalesced from many reads) overflows the stack. Slices keep it small;
  // a sequence cut between two slices is kept by libvterm for the next, as between two reads.
  // The filters, too, take a burst a slice at a time, so their buffers stay small and warm instead
  // of growing to the burst's size. A slice ends just after an ASCII byte: there the cluster filter
  // holds nothing back, so the cut changes nothing of what it writes (the attribute filter follows
  // its sequences across any cut).
  constexpr std::size_t slice = 4096;
  while (!bytes.empty()) {
    std::size_t size = bytes.size();
    if (size > slice) {
      const auto ascii = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]) < 0x80; };
      std::size_t cut = slice;
      while (cut > 0 && !ascii(cut - 1)) --cut;
      if (cut == 0) {
        for (cut = slice; cut < size && !ascii(cut - 1); ++cut) {
        }
      }
      size = cut;
    }
    filtered_.clear();
    attributes_.filter(bytes.substr(0, size), filtered_);
    bytes.remove_prefix(size);
    clustered_.clear();
    clusters_.filter(filtered_, clustered_);
    write_text(clustered_);
  }
}

namespace {

// Whether `bytes` end with an ASCII byte or one whole UTF-8 character (its lead byte and as many
// continuation bytes as that announces): then libvterm's decoder waits for nothing.
bool utf8_settled(std::string_view bytes) {
  std::size_t continuations = 0;
  for (std::size_t at = bytes.size(); at > 0 && continuations <= 3; --at) {
    const auto byte = static_cast<unsigned char>(bytes[at - 1]);
    if ((byte & 0xC0) == 0x80) {
      ++continuations;
      continue;
    }
    if (byte < 0x80) return continuations == 0;
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    return byte < 0xF8 && length == continuations + 1;
  }
  return false;
}

}  // namespace

void Emulator::write_vterm(std::string_view bytes) {
  constexpr std::size_t slice = 4096;
  while (!bytes.empty()) {
    const std::size_t part = std::min(bytes.size(), slice);
    vterm_input_write(handle_->vt, bytes.data(), part);
    bytes.remove_prefix(part);
  }
}

// Runs of printable ASCII are most of a flood of output, and libvterm takes each of their
// characters through its decoder, its width tables and a callback. Here the middle of such a run
// goes straight into the row, in the cells libvterm would have given it, and libvterm's cursor is
// moved past it; libvterm itself still prints the run's first character (which tells where the run
// lands, that it prints as written and in which pen) and its last one (which leaves libvterm's
// state as printing the whole run would: the cursor, a pending wrap, the cell a combining character
// that follows joins), as well as every character that reaches the last column or wraps.
// Everything else goes to libvterm as it came.
void Emulator::write_text(std::string_view bytes) {
  Handle& h = *handle_;
  constexpr std::size_t shortest_skip = 3;  // fewer characters are not worth the cursor move
  const auto printable = [](char byte) { return byte >= 0x20 && byte < 0x7f; };
  std::size_t written = 0;  // bytes up to here went to libvterm or into the rows
  std::size_t at = 0;
  // The cursor move past the last run written here goes to libvterm with what follows the run.
  bool move_pending = false;
  const auto write_after_move = [&](std::string_view part) {
    if (!move_pending) {
      write_vterm(part);
      return;
    }
    moved_.append(part);
    move_pending = false;
    write_vterm(moved_);
  };
  while (true) {
    const std::size_t start = h.scanner.next_text(bytes, at);
    if (start == bytes.size()) break;
    std::size_t end = start + 1;
    while (end < bytes.size() && printable(bytes[end])) ++end;
    at = end;
    if (end - start < shortest_skip + 2 || !h.scanner.plain_text()) continue;
    // libvterm's decoder must hold nothing back: an unfinished character written just before the
    // run's first character comes out differently (or not at all) when the two are written apart.
    if (start > 0 ? !utf8_settled(bytes.substr(0, start)) : !settled_) continue;
    write_after_move(bytes.substr(written, start - written));
    h.watch = Handle::Watch{.active = true, .expected = static_cast<unsigned char>(bytes[start])};
    write_vterm(bytes.substr(start, 1));
    h.watch.active = false;
    written = start + 1;
    if (!h.watch.printed || !h.watch.plain || h.watch.disturbed) continue;
    // The run goes on from the cell after its first character, short of its last character and
    // of the row's last column.
    const int row = h.watch.row;
    const int column = h.watch.column + 1;
    const std::size_t room = static_cast<std::size_t>(std::max(h.columns - 1 - column, 0));
    const std::size_t count = std::min(end - written - 1, room);
    if (count < shortest_skip || row < 0 || row >= h.rows) continue;
    GridRow& cells = h.screen()[static_cast<std::size_t>(row)];
    for (std::size_t i = 0; i < count; ++i) {
      GridCell& cell = cells[static_cast<std::size_t>(column) + i];
      cell.chars[0] = static_cast<unsigned char>(bytes[written + i]);
      cell.chars[1] = 0;
      cell.attrs = h.pen.attrs;
      cell.attrs.dwl = 0;
      cell.attrs.dhl = 0;
      cell.fg = h.pen.fg;
      cell.bg = h.pen.bg;
      cell.protected_cell = h.watch.protected_cell;
    }
    written += count;
    moved_.assign("\x1b[");
    text::append_decimal(moved_, count);
    moved_.push_back('C');
    move_pending = true;
  }
  write_after_move(bytes.substr(written));
  if (!bytes.empty()) settled_ = utf8_settled(bytes);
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

bool Emulator::focus_reporting() const {
  return !capture_into([](VTerm* vt) { vterm_state_focus_in(vterm_obtain_state(vt)); }).empty();
}

std::string Emulator::focus_report(bool gained) {
  return capture_into([&](VTerm* vt) {
    VTermState* state = vterm_obtain_state(vt);
    if (gained) {
      vterm_state_focus_in(state);
    } else {
      vterm_state_focus_out(state);
    }
  });
}

std::string Emulator::take_replies() {
  return std::exchange(replies_, std::string());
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
  return screen_to_lines(OwnGrid(*handle_, clusters_), rows_, columns_);
}

std::vector<toolkit::Line> Emulator::lines_at(std::size_t offset) const {
  const std::size_t back = std::min(offset, scrollback());
  if (back == 0) return lines();
  std::vector<toolkit::Line> view;
  view.reserve(rows_);
  for (std::size_t i = history_.size() - back; i < history_.size() && view.size() < rows_; ++i) {
    view.push_back(expand_history_line(history_[i]));
  }
  if (view.size() < rows_) {
    const auto screen_rows = static_cast<std::uint16_t>(rows_ - view.size());
    std::vector<toolkit::Line> top = screen_to_lines(OwnGrid(*handle_, clusters_), screen_rows, columns_);
    std::move(top.begin(), top.end(), std::back_inserter(view));
  }
  return view;
}

}  // namespace vantrel::tui::pty
