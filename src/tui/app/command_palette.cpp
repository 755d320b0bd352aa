/*
 * Holds the palette's entry table and its filter. Filtering leaves `entries` untouched: `shown`
 * lists indices into it, and `selected` is a position in `shown`.
 */
#include "tui/app/command_palette.hpp"

#include "text/case.hpp"

namespace vantrel::tui {

const std::vector<PaletteEntry>& palette_entries() {
  // The last number is the entry's action code, not its position: "Quit" stands last with 2.
  static const std::vector<PaletteEntry> entries{
      {"Toggle Sidebar", "F12 w", 0}, {"Help", "F12 h", 1},
      {"Open Dashboard", "F12 d", 4}, {"Share Session", "F12 s", 5},
      {"Session Info", "F12 i", 6},   {"Copy Session ID", std::nullopt, 7},
      {"Send Feedback", "F12 c", 8},  {"Restart Session", "Ctrl+W", 3},
      {"Freeze Display", "F12 f", 9}, {"Copy Screen", "F12 y", 10},
      {"Quit", "Ctrl+Q", 2},
  };
  return entries;
}

std::vector<std::size_t> CommandPalette::all_shown() {
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < palette_entries().size(); ++i) shown.push_back(i);
  return shown;
}

void CommandPalette::reset() {
  query.clear();
  shown.clear();
  for (std::size_t i = 0; i < entries.size(); ++i) shown.push_back(i);
  selected = 0;
}

std::size_t CommandPalette::refilter() {
  const std::string needle = text::to_lower(query);
  shown.clear();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (needle.empty() || text::to_lower(entries[i].label).find(needle) != std::string::npos) shown.push_back(i);
  }
  // The position is kept, not the entry: with 5 selected, "copy" leaves two shown, so it becomes
  // 1. With none shown, size() - 1 would wrap around.
  if (selected >= shown.size()) selected = shown.empty() ? 0 : shown.size() - 1;
  return shown.size();
}

}  // namespace vantrel::tui
