#pragma once

// The pieces of blueprint output that several blueprint commands share: the status badge, the
// ten-cell progress bar and the preview of a blueprint the agent generated. The texts carry
// colour codes only when the terminal's look has them; glyphs are the same in every look.
//
//   print(terminal, "    " + progress_bar(terminal, 30.0) + " 3/10 tasks (30%)\n");

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "output/terminal.hpp"

namespace vantrel::commands::blueprint {

// Members of the agent's JSON, of the type wanted or none: a member's text when it is a string,
// a member that is an array (both none when `object` is not an object).
std::optional<std::string> text_member(const nlohmann::json& object, const char* key);
const nlohmann::json* array_member(const nlohmann::json& object, const char* key);

// "[{status}]", coloured by the exact status: draft yellow, active green, completed bold green,
// anything else (archived too) bright black. The status loses its control characters.
std::string status_badge(const output::Terminal& terminal, std::string_view status);

// How many of the ten cells a percentage fills: percentage / 10 rounded half away from zero,
// 0 for a negative percentage or one that is not a number, at most 10.
unsigned filled_cells(double percentage);

// Ten cells, "█" filled and "░" empty, green from 80 %, yellow from 40 %, else red (also for a
// percentage that is not a number).
std::string progress_bar(const output::Terminal& terminal, double percentage);

// The console preview of a generated blueprint (name, description, totals, epics with their
// tasks) on standard output. Members of the wrong type count as absent; never fails.
void print_generated_preview(output::Terminal& terminal, const nlohmann::json& blueprint);

}  // namespace vantrel::commands::blueprint
