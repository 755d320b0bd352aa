#pragma once

// `blueprint create`: the goal (its words, a file or the user's editor), the prompt that asks the
// agent for a plan of epics and tasks as JSON, the check of that JSON's shape and its upload.
//
//   std::string goal = read_goal(args.goal, args.from, terminal);
//   std::string prompt = generation_prompt(goal, artifact_context_text(results));
//   validate_generated(plan);   // AppError Other with the first fault found

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/terminal.hpp"
#include "types/api/artifact_context.hpp"

namespace vantrel::commands::blueprint {

// The template the editor opens with.
inline constexpr std::string_view kGoalTemplate =
    "# Describe your goal for the blueprint.\n# Lines starting with # are ignored.\n";

// The goal: the file of --from as read (the words are then ignored; Other "Failed to read file
// '{}': {}" or "File '{}' is empty"), else the words joined by blanks unless blank, else (standard
// input a terminal) the user's editor on kGoalTemplate, its lines starting with "#" dropped.
// Other "No goal provided. …" without a terminal; Cancelled when the editor text is unchanged or
// blank; Other "Editor failed: {}" when the editor cannot start or fails.
std::string read_goal(const std::vector<std::string>& words, const std::optional<std::string>& from,
                      const output::Terminal& terminal);

// Opens `initial` in $VISUAL, else $EDITOR, else vi: the program and its own arguments from the
// variable (split at blanks, unless the whole value names an executable file), then a private
// 0600 file, on this process's terminal and never through a shell. The text the editor left;
// none when it left the text unchanged. AppError Other "Editor failed: {}" on any failure.
std::optional<std::string> edit_text(std::string_view initial);

// The editor's text without its comment lines (those whose first character is "#").
std::string without_comment_lines(std::string_view text);

// The artifacts' excerpts for the prompt: for each result "\n## {name}\n{content}\n", or with
// the label of its source "\n## {name} — from {label}\n{content}\n". Empty for no results.
std::string artifact_context_text(std::span<const types::api::ArtifactContextResult> results);

// The prompt that asks the agent for the blueprint of `goal`, with the artifacts' context when
// there is some, and the JSON shape it must answer in.
std::string generation_prompt(std::string_view goal, std::string_view context);

// The shape the upload needs: a non-empty `name`, a non-empty `epics` array, and every epic an
// object with a non-empty `name` and a non-empty `tasks` array. AppError Other naming the fault.
void validate_generated(const nlohmann::json& blueprint);

}  // namespace vantrel::commands::blueprint
