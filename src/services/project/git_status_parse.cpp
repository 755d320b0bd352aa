/*
 * Turns the text git prints into counts and never runs git itself. Both parsers cut their input
 * with one splitter that keeps empty pieces, so each decides what an empty piece means: the status
 * counter skips it, while the ahead/behind parser counts it as a piece and gives none for it.
 */
#include "services/project/git_status_parse.hpp"

#include <charconv>
#include <vector>

namespace vantrel::services {
namespace {

bool changes(char column) {
  return column != ' ' && column != '?';
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t end = text.find(separator);
    pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

PorcelainCounts count_porcelain_status(std::string_view output) {
  PorcelainCounts counts;
  bool untracked = false;
  for (std::string_view line : split(output, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 2) continue;
    if (changes(line[0])) ++counts.staged;
    if (changes(line[1])) ++counts.modified;
    if (line.starts_with("??")) untracked = true;
  }
  counts.dirty = counts.staged > 0 || counts.modified > 0 || untracked;
  return counts;
}

AheadBehind parse_left_right_counts(std::string_view trimmed_output) {
  auto pieces = split(trimmed_output, '\t');
  if (pieces.size() != 2) return {};
  // "3\t5" reads as behind 3, ahead 5.
  return AheadBehind{.ahead = parse_git_count(pieces[1]), .behind = parse_git_count(pieces[0])};
}

std::optional<std::uint32_t> parse_git_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 4294967296 fails through `error`; `12x` fails because `end` stops at the x.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace vantrel::services
