#pragma once

// The steps of `resources import` that tests reach on their own.

#include <optional>
#include <string>
#include <string_view>

#include "output/terminal.hpp"
#include "services/project/git_detector.hpp"
#include "types/api/project.hpp"

namespace vantrel::commands::resources::import {

// Where the agents go: the organisation's id (the import path and the discovery query), the
// project's slug (the discovery query) and the project's id (each import's project_external_id).
struct ImportTarget {
  std::string org_id;
  std::string project_slug;
  std::optional<std::string> project_external_id;
  friend bool operator==(const ImportTarget&, const ImportTarget&) = default;
};

// The first rule that applies: an organisation slug configured in the repository (the matched
// project when its organisation has that slug, else the first candidate project under it; printed
// "   Using configured org: {}"), a match ("   Resolved: {org}/{project}"), an ambiguous answer's
// first candidate ("   Using: {org}/{project}"). Throws Other otherwise: not registered in the
// configured organisation, a match without organisation or project, a repository the service
// does not know but has suggestions for, or no organisation at all (naming `web_url`).
ImportTarget choose_target(output::Terminal& terminal, const services::DetectedProject& detected,
                           const types::api::ProjectResolution& resolution, std::string_view repository,
                           std::string_view web_url);

}  // namespace vantrel::commands::resources::import
