#pragma once
// Styled text: spans of one style, and lines of spans.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tui/toolkit/style.hpp"

namespace vantrel::tui::toolkit {

struct Span {
  std::string content;  // UTF-8; control characters are not drawn
  Style style;
  friend bool operator==(const Span&, const Span&) = default;
};

struct Line {
  std::vector<Span> spans;

  Line() = default;
  Line(std::vector<Span> spans) : spans(std::move(spans)) {}
  Line(std::string text, Style style = {}) { spans.push_back(Span{std::move(text), style}); }

  // Display columns the line takes.
  std::size_t width() const;
  // Whether no span has any text.
  bool empty() const;
  friend bool operator==(const Line&, const Line&) = default;
};

}  // namespace vantrel::tui::toolkit
