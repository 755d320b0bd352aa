#pragma once

// The project named by a repository's `.agent/config.yml`.

#include <filesystem>
#include <optional>

#include "services/project/git_detector.hpp"

namespace vantrel::services {

// `.agent/config.yml` under `dir` read as a project: the string values of the top-level keys
// `org`, `project` and `organization_slug`. None when the file is absent (or its metadata
// cannot be read) and when `org` or `project` is missing or not a string (a number, a list, …).
// Throws AppError Io when the file exists but cannot be read as UTF-8 text, and Yaml when the
// text is not exactly one valid YAML document.
std::optional<DetectedProject> read_agent_config_project(const std::filesystem::path& dir);

}  // namespace vantrel::services
