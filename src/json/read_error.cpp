/*
 * Renders a ReadError's path and its message as separate texts, and extends the path towards the
 * root.
 */
#include "json/read_error.hpp"

#include <fmt/format.h>

namespace vantrel::json {

std::string ReadError::path_text() const {
  std::string text;
  for (const PathStep& step : path_) {
    if (step.kind == PathStep::Kind::index) {
      text += fmt::format("[{}]", step.index);
    } else {
      if (!text.empty()) text += '.';
      text += step.key;
    }
  }
  return text;
}

std::string ReadError::to_string() const {
  if (!has_position()) return message_;
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

void ReadError::prepend_path(PathStep step) {
  // Inserting at the front keeps the outermost step first when steps are added from the inside
  // out.
  path_.insert(path_.begin(), std::move(step));
}

}  // namespace vantrel::json
