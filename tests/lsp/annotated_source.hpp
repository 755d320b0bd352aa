#pragma once
// Source text with its expected positions marked inside it, for the code-index and
// language-server tests: "^" marks a cursor and "[[" … "]]" an expected range, so a case
// reads as the code it is about instead of as bare line and column numbers.
//
//   AnnotatedSource source("fn main() {\n    par^se();\n}\n");
//   source.text()    == "fn main() {\n    parse();\n}\n"
//   source.point()   == {line 1, character 7, column 7}
//
// Every position is given in the protocol's terms (zero-based line, UTF-16 code units from the
// start of the line) and in the index's terms (byte column in the line, byte offset in the
// text). Ranges may nest; they are listed in the order they open. The markers cannot be
// escaped: a source that needs "^", "[[" or "]]" as text is written without this helper.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.hpp"

namespace vantrel::testing {}

namespace vantrel::lsp::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

struct SourcePoint {
  std::uint32_t line = 0;       // zero-based
  std::uint32_t character = 0;  // UTF-16 code units from the start of the line
  std::uint32_t column = 0;     // bytes from the start of the line
  std::size_t offset = 0;       // bytes from the start of the text

  bool operator==(const SourcePoint&) const = default;
};

struct SourceRange {
  SourcePoint start;
  SourcePoint end;

  bool operator==(const SourceRange&) const = default;
};

class AnnotatedSource {
 public:
  // Throws std::invalid_argument for a "]]" without its "[[" or a "[[" never closed.
  explicit AnnotatedSource(std::string_view annotated) {
    SourcePoint here;
    std::vector<std::size_t> open;  // indexes into ranges_ of the ranges still open
    std::size_t at = 0;
    while (at < annotated.size()) {
      std::string_view rest = annotated.substr(at);
      if (rest.starts_with("[[")) {
        open.push_back(ranges_.size());
        ranges_.push_back({here, here});
        at += 2;
      } else if (rest.starts_with("]]")) {
        if (open.empty()) throw std::invalid_argument("\"]]\" without \"[[\" in: " + std::string(annotated));
        ranges_[open.back()].end = here;
        open.pop_back();
        at += 2;
      } else if (rest.front() == '^') {
        points_.push_back(here);
        ++at;
      } else {
        const text::DecodedCharacter c = text::decode_utf8_at(annotated, at);
        text_.append(annotated.substr(at, c.length));
        at += c.length;
        here.offset += c.length;
        if (c.code_point == U'\n') {
          ++here.line;
          here.character = 0;
          here.column = 0;
        } else {
          here.character += c.code_point > 0xFFFF ? 2 : 1;
          here.column += static_cast<std::uint32_t>(c.length);
        }
      }
    }
    if (!open.empty()) throw std::invalid_argument("\"[[\" never closed in: " + std::string(annotated));
  }

  // The text without its markers.
  const std::string& text() const { return text_; }

  const std::vector<SourcePoint>& points() const { return points_; }
  const std::vector<SourceRange>& ranges() const { return ranges_; }

  // The one "^" of the text; throws std::logic_error when there is none or more than one.
  SourcePoint point() const { return only(points_, "\"^\""); }
  // The one "[[ ]]" of the text; throws std::logic_error when there is none or more than one.
  SourceRange range() const { return only(ranges_, "\"[[ ]]\""); }

 private:
  template <typename T>
  T only(const std::vector<T>& marks, const char* marker) const {
    if (marks.size() != 1) {
      throw std::logic_error(std::to_string(marks.size()) + " times " + marker +
                             " where one was expected in: " + text_);
    }
    return marks.front();
  }

  std::string text_;
  std::vector<SourcePoint> points_;
  std::vector<SourceRange> ranges_;
};

// The protocol Range of a range as the server answers it: "character" counts UTF-16 units, the
// protocol's default, or bytes for a client that chose UTF-8 (the index's own columns).
inline nlohmann::json protocol_range_json(const SourceRange& range, bool utf8 = false) {
  auto position = [&](const SourcePoint& point) {
    return nlohmann::json{{"line", point.line}, {"character", utf8 ? point.column : point.character}};
  };
  return {{"start", position(range.start)}, {"end", position(range.end)}};
}

}  // namespace vantrel::lsp::testing
