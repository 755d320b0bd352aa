#pragma once

// The project named by a repository's `.agent/config.yml`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/project/git_detector.hpp"

namespace vantrel::services {

// `.agent/config.yml` under `dir` read as a project: the string values of the top-level keys
// `org`, `project` and `organization_slug`. None when the file is absent (or its metadata
// cannot be read) and when `org` or `project` is missing or not a string (a number, a list, …).
// Throws AppError Io when the file exists but cannot be read as UTF-8 text, and Yaml when the
// text is not exactly one valid YAML document.
std::optional<DetectedProject> read_agent_config_project(const std::filesystem::path& dir);

// `value` as a YAML scalar that reads back as exactly that string: as it is when it is an
// ordinary plain scalar, else double-quoted (with backslash escapes) — for a value that would read
// as a number, boolean or null, that begins with a YAML indicator or white space, ends with white
// space or ":", or holds ": ", " #" or a control character.
std::string yaml_string_scalar(std::string_view value);

// The text `vantrel init` writes: "# vantrel project configuration\norg: {}\nproject: {}\n" with
// both values as yaml_string_scalar gives them.
std::string agent_config_text(std::string_view org, std::string_view project);

}  // namespace vantrel::services
