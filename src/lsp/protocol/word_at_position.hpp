#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lsp/protocol/position_encoding.hpp"

namespace vantrel::lsp {

// How a language spells the names the index finds by the word at a cursor.
enum class WordStyle {
  Plain,  // letters, numbers and "_"
  Ruby,   // and one "?" or "!" ending a method name (valid?, save!), but not "!=" or "?="
};

// The identifier at a protocol position: `line` is zero-based; `character` counts the
// client's units (`encoding`) from the start of the line. Lines are those of TextLines. The
// cursor may stand on the word or just after it; a position past the end of the line stands
// at its end. Word characters are letters, combining marks, numbers (Nd, Nl, No) and "_"; a
// byte that is not UTF-8 reads as U+FFFD, which is none. None when the line does not exist or
// no word touches the position.
std::optional<std::string> word_at_position(std::string_view text, std::uint32_t line, std::uint32_t character,
                                            PositionEncoding encoding = PositionEncoding::Utf16,
                                            WordStyle style = WordStyle::Plain);

}  // namespace vantrel::lsp
