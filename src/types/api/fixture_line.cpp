/*
 * Walks the text as a shrinking view, parsing each non-blank line into a record and giving up all
 * earlier records at the first failure.
 */
#include "types/api/fixture_line.hpp"

#include <fmt/format.h>

#include "text/white_space.hpp"

namespace vantrel::types::api {

Result<std::vector<FixtureLine>> load_fixture_lines(std::string_view text) {
  std::vector<FixtureLine> lines;
  std::size_t number = 0;
  while (!text.empty()) {
    std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // Without a feed the rest is consumed whole; npos + 1 would wrap to 0 and the loop would never
    // end.
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (text::trim_white_space(line).empty()) continue;
    ++number;
    auto fixture = json::read_text<FixtureLine>(line);
    if (!fixture) {
      return AppError::api(0, fmt::format("fixture line {} parse error: {}", number, fixture.error().to_string()));
    }
    lines.push_back(std::move(fixture).value());
  }
  return lines;
}

}  // namespace vantrel::types::api
