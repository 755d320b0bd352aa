/*
 * Draws styled text into a grid of cells stored row after row, and does the clipping arithmetic
 * for it. set_line passes its spans to set_string, which decodes the text, joins marks to the cell
 * before and stops at the width limit or the area's edge. Positions are absolute, so area_ and
 * cells_ must change together, as they do in resize.
 */
#include "tui/toolkit/buffer.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "text/display_width.hpp"
#include "text/utf8.hpp"
#include "tui/toolkit/clusters.hpp"

namespace vantrel::tui::toolkit {

namespace {

// Adds in 32 bits and clamps: 65530 + 10 gives 65535, where 16 bits would wrap to 4 and put a
// right edge left of its start.
std::uint16_t saturating_add(std::uint16_t a, std::uint16_t b) {
  const std::uint32_t sum = std::uint32_t{a} + b;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(sum, std::numeric_limits<std::uint16_t>::max()));
}

}  // namespace

std::uint16_t Rect::right() const {
  return saturating_add(x, width);
}
std::uint16_t Rect::bottom() const {
  return saturating_add(y, height);
}

Rect Rect::inner(std::uint16_t margin) const {
  if (width < 2 * margin || height < 2 * margin) return Rect{x, y, 0, 0};
  return Rect{static_cast<std::uint16_t>(x + margin), static_cast<std::uint16_t>(y + margin),
              static_cast<std::uint16_t>(width - 2 * margin), static_cast<std::uint16_t>(height - 2 * margin)};
}

Rect Rect::intersection(const Rect& other) const {
  const std::uint16_t left = std::max(x, other.x);
  const std::uint16_t top = std::max(y, other.y);
  const std::uint16_t right_edge = std::min(right(), other.right());
  const std::uint16_t bottom_edge = std::min(bottom(), other.bottom());
  // Edges are exclusive, so rectangles that only touch share nothing: columns 0 to 9 against a
  // start of 10 give left 10, right edge 10. The test also keeps the subtractions below from
  // wrapping.
  if (right_edge <= left || bottom_edge <= top) return Rect{left, top, 0, 0};
  return Rect{left, top, static_cast<std::uint16_t>(right_edge - left), static_cast<std::uint16_t>(bottom_edge - top)};
}

// Layers the style: an unset colour keeps the cell's own, and modifiers are only added, so
// clearing one takes reset.
void Cell::set_style(const Style& style) {
  if (style.fg) fg = *style.fg;
  if (style.bg) bg = *style.bg;
  modifiers = static_cast<Modifiers>(modifiers | style.modifiers);
}

Buffer::Buffer(Rect area) {
  resize(area);
}

void Buffer::resize(Rect area) {
  area_ = area;
  cells_.assign(area.area(), Cell{});
}

void Buffer::reset() {
  std::fill(cells_.begin(), cells_.end(), Cell{});
}

std::size_t Buffer::index(std::uint16_t column, std::uint16_t row) const {
  if (!area_.contains(column, row)) throw std::out_of_range("cell outside the buffer");
  // With an area at x 2, y 1 and width 10, position (5, 3) is slot 2 * 10 + 3 = 23.
  return std::size_t{static_cast<std::uint16_t>(row - area_.y)} * area_.width + (column - area_.x);
}

Cell& Buffer::at(std::uint16_t column, std::uint16_t row) {
  return cells_[index(column, row)];
}
const Cell& Buffer::at(std::uint16_t column, std::uint16_t row) const {
  return cells_[index(column, row)];
}

std::uint16_t Buffer::set_string(std::uint16_t column, std::uint16_t row, std::string_view text, const Style& style,
                                 std::size_t max_width) {
  // Together with limit, this check keeps the writes below inside the area, which at_unchecked
  // does not test itself.
  if (row < area_.y || row >= area_.bottom() || column < area_.x) return column;
  const std::size_t limit = std::min<std::size_t>(std::size_t{column} + max_width, area_.right());
  std::size_t x = column;
  Cell* previous = nullptr;  // the last cell written, where a combining mark joins
  int previous_width = 0;
  ClusterJoiner joiner;
  for (std::size_t at = 0; at < text.size();) {
    const text::DecodedCharacter character = text::decode_utf8_at(text, at);
    const std::string_view bytes = character.valid ? text.substr(at, character.length) : "\xEF\xBF\xBD";
    at += character.length;
    const char32_t code_point = character.code_point;
    if (code_point < 0x20 || (code_point >= 0x7f && code_point < 0xa0)) continue;  // control characters
    const int width = text::char_width(code_point);
    // joins comes first so that the joiner sees every code point that gets this far, zero-width
    // ones included.
    if (joiner.joins(code_point) || width == 0) {
      // A mark, or the rest of an emoji sequence or flag: in the cell before, as terminals show it.
      if (previous != nullptr && previous->symbol.size() < 64) {
        previous->symbol.append(bytes);
        // The flag's first half was written one column wide, so x is the column its second half
        // needs. At the limit the flag stays in one column; setting previous_width to 2 prevents a
        // second claim.
        if (joiner.completed_flag() && previous_width == 1 && x < limit) {
          // A flag takes two columns.
          Cell& continuation = at_unchecked(static_cast<std::uint16_t>(x), row);
          continuation.symbol.clear();
          continuation.set_style(style);
          previous_width = 2;
          ++x;
        }
      }
      continue;
    }
    // Ends the whole text, so nothing narrower slips in after a cut: at column 19 with limit 20, a
    // wide character stops drawing and 19 is returned.
    if (x + static_cast<std::size_t>(width) > limit) break;
    Cell& cell = at_unchecked(static_cast<std::uint16_t>(x), row);
    cell.symbol.assign(bytes);
    cell.set_style(style);
    previous = &cell;
    previous_width = width;
    for (int extra = 1; extra < width; ++extra) {
      Cell& continuation = at_unchecked(static_cast<std::uint16_t>(x + extra), row);
      continuation.symbol.clear();
      continuation.set_style(style);
    }
    x += static_cast<std::size_t>(width);
  }
  return static_cast<std::uint16_t>(x);
}

std::uint16_t Buffer::set_line(std::uint16_t column, std::uint16_t row, const Line& line, std::size_t max_width,
                               const Style& base) {
  std::uint16_t x = column;
  for (const Span& span : line.spans) {
    // Later spans get what is left: after 15 of 40 columns, 25. Each call starts without a
    // previous cell, so a mark that opens a span does not join the span before.
    const std::size_t used = static_cast<std::size_t>(x - column);
    if (used >= max_width) break;
    x = set_string(x, row, span.content, base.patch(span.style), max_width - used);
  }
  return x;
}

void Buffer::set_style(const Rect& rect, const Style& style) {
  // Clipping first keeps at from throwing, and a rectangle wholly outside the area loops zero
  // times.
  const Rect clipped = rect.intersection(area_);
  for (std::uint16_t row = clipped.y; row < clipped.bottom(); ++row) {
    for (std::uint16_t column = clipped.x; column < clipped.right(); ++column) at(column, row).set_style(style);
  }
}

std::size_t Line::width() const {
  std::size_t total = 0;
  // Counts display columns rather than bytes, without any clipping.
  for (const Span& span : spans) total += text::display_width(span.content);
  return total;
}

bool Line::empty() const {
  // True for a line without spans too; a single space already makes it false.
  return std::all_of(spans.begin(), spans.end(), [](const Span& span) { return span.content.empty(); });
}

}  // namespace vantrel::tui::toolkit
