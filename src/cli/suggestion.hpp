#pragma once

// The name a mistyped word was most likely meant to be: `vantrel orgg` suggests `org`.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::cli {

// Edits that turn one text into the other: inserting, deleting or changing a byte, or swapping
// two neighbours.
std::size_t edit_distance(std::string_view from, std::string_view to);

// The name nearest to `word` within two edits, the first of equally near ones; none when every
// name is further away or `word` is one of them.
std::optional<std::string> nearest_name(std::string_view word, std::span<const std::string> names);

}  // namespace vantrel::cli
