#pragma once

// `blueprint review`: the agent judges a blueprint against the repository it runs in, answering
// with a scored review as JSON; the command prints that review as a report and stores it, as
// parsed, with the blueprint.
//
//   print(terminal, render_review(terminal, review));   // "  ★ Blueprint Review\n\n  [███████░░░] Overall: …"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "output/terminal.hpp"

namespace vantrel::commands::blueprint {

// The fixed prompt of the review run (the blueprint itself comes on the agent's standard input).
extern const std::string_view kReviewPrompt;

// "[{filled}{empty}]" of ten cells: the score rounded half away from zero, 0 to 10 filled; green
// from 8, yellow from 5, else red.
std::string score_bar(const output::Terminal& terminal, double score);

// One scored category ("architecture_alignment" as "Architecture"): its bar, label and score,
// then the first three of its findings. Empty when the review has no such key.
std::string review_category(const output::Terminal& terminal, const nlohmann::json& review, std::string_view key,
                            std::string_view label);

// The whole report: recommendation, overall score, summary, the categories, task ordering issues
// (the first five), estimate concerns, risks and missing considerations. Members missing or of
// another type are left out or take their defaults; text from the review loses its control
// characters. Never fails.
std::string render_review(const output::Terminal& terminal, const nlohmann::json& review);

}  // namespace vantrel::commands::blueprint
