/*
 * Turns loosely typed blueprint JSON and plain percentages into terminal text. The member readers
 * check a value's type before reading it, so the preview can walk whatever the agent wrote and put
 * a default, or nothing, where a member is absent or of the wrong type. The badge and the bar both
 * end in the terminal's paint, which applies the style chosen here. The preview gathers its whole
 * text in one string and hands it over in a single call at the end.
 */
#include "commands/blueprint/renderers.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "commands/command_output.hpp"

namespace vantrel::commands::blueprint {
namespace {

using output::Color;
using output::Style;

constexpr unsigned kCells = 10;
using namespace output::styles;

// The member's value when it is a whole number of at least 0.
std::optional<std::uint64_t> minutes_member(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find("estimated_minutes");
  if (found == object.end()) return std::nullopt;
  // The JSON library keeps signed and unsigned integers apart, so a non-negative value stored as
  // signed needs the second test. A float is none even when it is whole, as 45.0 is.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

const nlohmann::json* array_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  // The pointer leads into the caller's JSON, so it holds only while that value lives and is not
  // changed.
  return found != object.end() && found->is_array() ? &*found : nullptr;
}

std::string status_badge(const output::Terminal& terminal, std::string_view status) {
  Style style = kGrey;
  if (status == "draft") {
    style = Style{.color = Color::Yellow};
  } else if (status == "active") {
    style = Style{.color = Color::Green};
  } else if (status == "completed") {
    style = Style{.color = Color::Green, .bold = true};
  }
  return terminal.paint("[" + shown(status) + "]", style);
}

unsigned filled_cells(double percentage) {
  const double cells = std::round(percentage / 10.0);
  // Written as a negation so that a NaN, for which every comparison is false, returns here and
  // never reaches the cast below.
  if (!(cells > 0.0)) return 0;
  // The limit is tested while the value is still a double, because casting one too large for
  // unsigned is undefined. 25 gives 2.5 and so 3 cells; 250 gives 25 and is cut to 10.
  return cells >= kCells ? kCells : static_cast<unsigned>(cells);
}

std::string progress_bar(const output::Terminal& terminal, double percentage) {
  const unsigned filled = filled_cells(percentage);
  std::string bar;
  for (unsigned i = 0; i < kCells; ++i) bar += i < filled ? "█" : "░";
  // The colour follows the exact percentage, not the rounded cells: 79.9 fills 8 cells but is
  // still yellow.
  Color color = Color::Red;
  if (percentage >= 80.0) {
    color = Color::Green;
  } else if (percentage >= 40.0) {
    color = Color::Yellow;
  }
  return terminal.paint(bar, Style{.color = color});
}

void print_generated_preview(output::Terminal& terminal, const nlohmann::json& blueprint) {
  std::string text = "\n";
  const std::optional<std::string> name = text_member(blueprint, "name");
  text += fmt::format("  Blueprint: {}\n", terminal.paint(shown(name.value_or("Unnamed")), Style{.bold = true}));
  const std::optional<std::string> description = text_member(blueprint, "description");
  if (description && !description->empty()) text += "  " + terminal.paint(shown(*description), kGrey) + "\n";
  text += "\n";

  const nlohmann::json* epics = array_member(blueprint, "epics");
  if (epics) {
    std::uint64_t task_count = 0;
    std::uint64_t minutes = 0;
    for (const nlohmann::json& epic : *epics) {
      const nlohmann::json* tasks = array_member(epic, "tasks");
      // An epic without a task array adds nothing to the sums, yet it still counts as an epic in
      // the totals line.
      if (!tasks) continue;
      task_count += tasks->size();
      for (const nlohmann::json& task : *tasks) {
        const std::uint64_t estimate = minutes_member(task).value_or(0);
        // The estimate is compared with the room left before adding, so huge estimates stop at the
        // maximum instead of wrapping round to a small total.
        minutes = estimate > std::numeric_limits<std::uint64_t>::max() - minutes
                      ? std::numeric_limits<std::uint64_t>::max()
                      : minutes + estimate;
      }
    }
    text += fmt::format("  {} epics, {} tasks, ~{:.1f} hours estimated\n\n", epics->size(), task_count,
                        static_cast<double>(minutes) / 60.0);
    std::size_t number = 0;
    for (const nlohmann::json& epic : *epics) {
      const nlohmann::json* tasks = array_member(epic, "tasks");
      text += fmt::format("  Epic {}: {} ({} tasks)\n", ++number,
                          terminal.paint(shown(text_member(epic, "name").value_or("?")), Style{.bold = true}),
                          tasks ? tasks->size() : 0);
      if (tasks) {
        for (const nlohmann::json& task : *tasks) {
          // Kept optional, unlike in the sum above: a task without an estimate gets no suffix,
          // while an estimate of 0 prints "(~0min)".
          const std::optional<std::uint64_t> estimate = minutes_member(task);
          text += fmt::format("    {} {} [{}]{}\n", terminal.paint("○", kGrey),
                              shown(text_member(task, "name").value_or("?")),
                              terminal.paint(shown(text_member(task, "priority").value_or("medium")), kGrey),
                              estimate ? terminal.paint(fmt::format(" (~{}min)", *estimate), kGrey) : std::string());
        }
      }
      text += "\n";
    }
  }
  (void)terminal.out(text);
}

}  // namespace vantrel::commands::blueprint
