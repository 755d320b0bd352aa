#pragma once
// Ordering candidate projects by how well they match a wanted name (the repository's detected
// project name), so that the most likely project comes first in a selection list.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/api/project.hpp"

namespace vantrel::services {

// The similarity of a candidate to `wanted` (used as given: callers pass it in lower case).
// Name and slug are lower-cased first; then, with "contains" meaning a contiguous substring:
//   +100  the slug equals `wanted`
//   +50   the slug contains `wanted`, or `wanted` contains the slug
//   +40   the name contains `wanted`
//   per word longer than 2 bytes: +10 when the slug contains it, +5 when the name does.
std::uint32_t name_match_score(std::string_view name, std::string_view slug, std::string_view wanted,
                               std::span<const std::string> words);

// Reorders `projects` stably: higher score first, then the byte-wise smaller name. `wanted` is
// lower-cased here and split at every "-" and "_" into the words of the score.
void sort_by_name_match(std::vector<types::api::Project>& projects, std::string_view wanted);

}  // namespace vantrel::services
