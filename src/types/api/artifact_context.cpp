/*
 * Builds an excerpt's heading from the artifact's name and, when its origin and type yield one, a
 * source label; otherwise the name stands alone.
 */
#include "types/api/artifact_context.hpp"

#include <fmt/format.h>

#include "types/resources/source_label.hpp"

namespace vantrel::types::api {

std::string artifact_heading(const ArtifactContextSource& source) {
  const std::optional<std::string> label = resources::artifact_source_label(source.origin, source.artifact_type);
  if (!label) return source.artifact_name;
  return fmt::format("{} \u2014 from {}", source.artifact_name, *label);
}

}  // namespace vantrel::types::api
