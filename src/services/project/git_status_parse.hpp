#pragma once

// Reading the outputs of `git status --porcelain` and `git rev-list --left-right --count`.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel::services {

struct PorcelainCounts {
  std::uint32_t staged = 0;    // lines whose index column is neither " " nor "?"
  std::uint32_t modified = 0;  // lines whose work-tree column is neither " " nor "?"
  bool dirty = false;          // a staged or modified entry, or an untracked ("??") one

  bool operator==(const PorcelainCounts&) const = default;
};

// Counts the entries of porcelain status output (untrimmed: a line's leading space matters).
PorcelainCounts count_porcelain_status(std::string_view output);

struct AheadBehind {
  std::optional<std::uint32_t> ahead;
  std::optional<std::uint32_t> behind;

  bool operator==(const AheadBehind&) const = default;
};

// Reads "<behind>\t<ahead>" (the upstream is the left side); both none unless there are
// exactly two tab-separated pieces, and each none when its piece is not a count.
AheadBehind parse_left_right_counts(std::string_view trimmed_output);

// An unsigned 32-bit decimal count: digits with an optional leading "+", nothing else.
std::optional<std::uint32_t> parse_git_count(std::string_view text);

}  // namespace vantrel::services
