/*
 * Reads typed results out of an agent's JSON answers. The convention verdict is parsed from the
 * whole trimmed answer, while a summary is first cut out by brace matching and then parsed.
 */
#include "types/api/agent_answers.hpp"

#include "text/white_space.hpp"

namespace vantrel::types::api {

json::ReadResult<ConventionAnalysis> read_convention_analysis(std::string_view answer) {
  return json::read_text<ConventionAnalysis>(text::trim_white_space(answer));
}

std::optional<std::string_view> first_brace_slice(std::string_view answer) {
  std::size_t open = answer.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = open; i < answer.size(); ++i) {
    char c = answer[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      // The scan starts on the opening brace, so `depth` is at least 1 before a "}" can lower it
      // and the unsigned count cannot wrap.
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return answer.substr(open, i - open + 1);
    }
  }
  return std::nullopt;
}

std::optional<HaikuSummaryResponse> read_summary_answer(std::string_view answer) {
  auto slice = first_brace_slice(text::trim_white_space(answer));
  if (!slice) return std::nullopt;
  auto summary = json::read_text<HaikuSummaryResponse>(*slice);
  // Balanced braces around invalid JSON end here; no later object is tried.
  if (!summary) return std::nullopt;
  return std::move(summary).value();
}

}  // namespace vantrel::types::api
