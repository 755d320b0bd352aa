#pragma once

// The colours of help and usage texts: literal words (command and option names) and placeholders.

#include "output/color.hpp"

namespace vantrel::cli {

inline constexpr output::Style kLiteral{output::Color::Green, false, false};
inline constexpr output::Style kPlaceholder{output::Color::BrightBlack, false, false};

}  // namespace vantrel::cli
