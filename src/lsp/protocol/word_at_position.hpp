#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::lsp {

// The identifier at a protocol position: `line` is zero-based; `character` counts UTF-16 code
// units from the start of the line, as clients send it. Lines end at "\n" (a "\r" just before
// it is not part of the line; a final "\n" starts no further line). The cursor may stand on
// the word or just after it; a position past the end of the line stands at its end. Word
// characters are letters, combining marks, numbers (Nd, Nl, No) and "_". None when the line
// does not exist or no word touches the position.
std::optional<std::string> word_at_position(std::string_view text, std::uint32_t line, std::uint32_t character);

}  // namespace vantrel::lsp
