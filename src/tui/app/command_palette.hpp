#pragma once
// The command palette: eleven fixed entries, filtered by a typed query (a case-blind substring of
// the label; the key hint is not searched).
//
//   palette.query = "copy";
//   palette.refilter();   // 2: "Copy Session ID", "Copy Screen"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::tui {

struct PaletteEntry {
  std::string label;
  std::optional<std::string> key_hint;
  std::uint8_t action = 0;
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// The entries in their fixed order.
const std::vector<PaletteEntry>& palette_entries();

struct CommandPalette {
  std::string query;
  std::vector<PaletteEntry> entries = palette_entries();
  std::vector<std::size_t> shown = all_shown();
  std::size_t selected = 0;

  // Empty query, every entry shown, the first selected.
  void reset();
  // Shows the entries whose lower-cased label holds the lower-cased query, in entry order; a
  // selection past the end becomes the last shown entry (0 when none). Gives the number shown.
  std::size_t refilter();

 private:
  static std::vector<std::size_t> all_shown();
};

}  // namespace vantrel::tui
