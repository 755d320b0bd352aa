#pragma once
// Whole-transcript readers for the summaries and the session end: the bounded plain text of what
// an agent was asked, which tools it used how often and what it wrote; and the token usage per
// model. All synchronous; callers run them on the blocking pool where needed.
//
//   jsonl_parser::AgentOutput out = jsonl_parser::extract_agent_output(transcript_text);
//   ... later ...
//   jsonl_parser::AgentOutput more = jsonl_parser::extract_agent_output_since(text, out.line_count);
//   types::api::ModelMetrics usage = jsonl_parser::collect_model_metrics(path);

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/agent_files.hpp"
#include "types/api/model_token_usage.hpp"

namespace vantrel::session::jsonl_parser {

inline constexpr std::size_t max_task_bytes = 4'000;
inline constexpr std::size_t max_output_bytes = 40'000;
inline constexpr std::size_t kept_texts_each_end = 3;
inline constexpr std::size_t max_shortened_text_bytes = 5'000;
inline constexpr std::size_t max_models = 20;

struct AgentOutput {
  std::string text;
  std::size_t line_count = 0;  // every line of the transcript, parsed or not
};

// With the task section: the first user prompt, a string content or the first "text" element.
AgentOutput extract_agent_output(std::string_view transcript);
// Only the lines from `line_index` on (counted from 0), without the task section; line_count
// still counts every line.
AgentOutput extract_agent_output_since(std::string_view transcript, std::size_t line_index);

std::string assemble_agent_output(const std::optional<std::string>& task, const std::vector<std::string>& texts,
                                  const std::vector<std::string>& tools);

// Token usage per model, each message id counted once, side-chain lines left out, at most 20
// models (those with the largest input plus output). An unreadable file gives an empty map. The
// file is opened through the checked opener.
types::api::ModelMetrics collect_model_metrics(const std::filesystem::path& path,
                                               const HomeLookup& home = process_home());

}  // namespace vantrel::session::jsonl_parser
