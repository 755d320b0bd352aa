/*
 * Derives what the session commands show from decoded records, without changing them. Analysis
 * data is first merged from the session row and the optional insights, and the resulting status
 * and text then decide whether it counts as running or ready. Tips stay raw JSON through that
 * merge and become plain texts only in a separate step.
 */
#include "types/api/session_list.hpp"

#include <array>
#include <string_view>

namespace vantrel::types::api {

std::uint64_t displayed_total_tokens(const SessionRow& row) {
  // A reported total wins even when it is 0; otherwise input 1200 with no output gives 1200, cache
  // tokens not being counted.
  if (row.total_tokens) return *row.total_tokens;
  return row.input_tokens.value_or(0) + row.output_tokens.value_or(0);
}

std::optional<std::string> displayed_summary(const SessionRow& row) {
  if (row.short_summary && !row.short_summary->empty()) return row.short_summary;
  return row.summary;
}

bool SessionAnalysis::in_progress() const {
  return analysis_status == "pending" || analysis_status == "analyzing";
}

bool SessionAnalysis::ready() const {
  return analysis_status == "completed" && deep_summary && !deep_summary->empty();
}

SessionAnalysis merged_analysis(const SessionRow& row, const SessionInsights* insights) {
  SessionAnalysis analysis{row.analysis_status, row.deep_summary, row.coaching_tips, row.efficiency_score,
                           row.quality_score};
  if (insights == nullptr) return analysis;
  // Presence decides, not content: an empty insights text still replaces the row's, and ready() is
  // then false.
  if (insights->analysis_status) analysis.analysis_status = insights->analysis_status;
  if (insights->deep_summary) analysis.deep_summary = insights->deep_summary;
  if (insights->coaching_tips) analysis.coaching_tips = insights->coaching_tips;
  if (insights->efficiency_score) analysis.efficiency_score = insights->efficiency_score;
  if (insights->quality_score) analysis.quality_score = insights->quality_score;
  return analysis;
}

namespace {

std::optional<std::string> tip_of_item(const nlohmann::json& item) {
  if (item.is_string()) {
    if (item.get_ref<const std::string&>().empty()) return std::nullopt;
    return item.get<std::string>();
  }
  if (!item.is_object()) return std::nullopt;
  static constexpr std::array<std::string_view, 4> tip_keys = {"tip", "message", "text", "description"};
  for (std::string_view key : tip_keys) {
    auto member = item.find(key);
    // A key holding a non-string is passed over, so {"tip": 5, "text": "x"} gives "x".
    if (member != item.end() && member->is_string()) return member->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> coaching_tip_texts(const nlohmann::json& tips) {
  std::vector<std::string> texts;
  if (!tips.is_array()) return texts;
  for (const nlohmann::json& item : tips) {
    if (auto tip = tip_of_item(item)) texts.push_back(std::move(*tip));
  }
  return texts;
}

}  // namespace vantrel::types::api
