#pragma once
// Positions as the client counts them. The index keeps rows and byte columns (UTF-8 code
// units); a client counts columns in UTF-16 code units, the protocol's default, unless it
// offered UTF-8 and the server chose it in "initialize". Converting a column needs the text of
// its line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::lsp {

enum class PositionEncoding { Utf8, Utf16 };

// UTF-8 when the client offers it (the index's own unit: nothing to convert), else UTF-16,
// which every client understands.
PositionEncoding choose_position_encoding(const std::vector<std::string>& offered);

// "utf-8" or "utf-16", as "initialize" names them.
std::string_view position_encoding_name(PositionEncoding encoding);

// The lines of a text as the index counts rows: a line ends at "\n", a "\r" just before it is
// not part of the line, and a "\n" at the very end starts no further line.
class TextLines {
 public:
  explicit TextLines(std::string_view text);

  std::size_t count() const { return lines_.size(); }
  // None past the last line.
  std::optional<std::string_view> line(std::size_t index) const;

 private:
  std::vector<std::string_view> lines_;  // into the text, which must outlive this
};

// The client's column of byte column `column` in `line`: under UTF-16, the code units of the
// characters before it (an invalid byte counts as the one U+FFFD a client reads for it);
// bytes past the end of the line count one each. Under UTF-8, `column` itself.
std::uint32_t client_column(std::string_view line, std::uint32_t column, PositionEncoding encoding);

// The number of characters of `line` before the client's column `character`: characters are
// taken until their units reach or pass it, so a column inside a character lies after it, and
// a column past the end of the line at its end. Characters are decoded as text::decode_utf8_at
// does (an invalid byte is one U+FFFD).
std::size_t characters_before(std::string_view line, std::uint32_t character, PositionEncoding encoding);

}  // namespace vantrel::lsp
