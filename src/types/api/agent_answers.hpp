#pragma once
// The JSON answers of the non-interactive agent runs: the convention check's verdict on a prompt
// and the session summarizer's running summary.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace vantrel::types::api {

struct ConventionAnalysis {
  bool violated = false;
  std::optional<std::string> convention_id;
  std::optional<std::string> proposed_value;
  double confidence = 0;  // asked for as 0.0 to 1.0; not checked
  std::optional<std::string> reasoning;
  std::optional<std::string> suggested_alternative;
};

constexpr auto describe(json::Tag<ConventionAnalysis>) {
  using R = ConventionAnalysis;
  return json::record("ConventionAnalysis", json::required("violated", &R::violated),
                      json::optional("convention_id", &R::convention_id),
                      json::optional("proposed_value", &R::proposed_value),
                      json::defaulted("confidence", &R::confidence), json::optional("reasoning", &R::reasoning),
                      json::optional("suggested_alternative", &R::suggested_alternative));
}

struct HaikuSummaryResponse {
  std::optional<std::string> summary;
  std::vector<std::string> todos;
  std::optional<std::string> sentiment;
  std::optional<std::string> delta;  // what changed since the previous summary
};

constexpr auto describe(json::Tag<HaikuSummaryResponse>) {
  using R = HaikuSummaryResponse;
  return json::record("HaikuSummaryResponse", json::optional("summary", &R::summary),
                      json::defaulted("todos", &R::todos), json::optional("sentiment", &R::sentiment),
                      json::optional("delta", &R::delta));
}

// The convention check reads the agent's whole answer, trimmed of surrounding white space; an
// answer that wraps the object in other text (a Markdown fence, a sentence) does not read.
json::ReadResult<ConventionAnalysis> read_convention_analysis(std::string_view answer);

// The first JSON object in an answer: from its first "{" to the "}" that closes it, braces
// counted outside double-quoted strings (in which a backslash escapes the next character).
// None without a "{" or without its closing "}".
std::optional<std::string_view> first_brace_slice(std::string_view answer);

// The summarizer's reading: the first object of the answer, when there is one and it reads.
std::optional<HaikuSummaryResponse> read_summary_answer(std::string_view answer);

}  // namespace vantrel::types::api
