#pragma once

// What the organisation, project and experiment commands share: their sign-in step, the project
// detection they fall back on, and the date and role texts they print.

#include <optional>
#include <string>
#include <string_view>

#include "commands/command_context.hpp"
#include "json/date_time.hpp"
#include "services/project/git_detector.hpp"

namespace vantrel::commands {

// A connection whose client carries the token (VANTREL_TOKEN or the stored sign-in). Throws the
// vault's error, or NotAuthenticated when there is no token. Prints nothing.
ServiceConnection signed_in_connection(CommandContext& context);

// git_detector::detect_project of the working directory; ProjectNotDetected when it finds none.
services::DetectedProject detected_project();

// The UTC calendar date, "%Y-%m-%d".
std::string utc_date(const json::DateTime& time);

// How a permission level is shown: "Owner", "Admin", "Member", "Viewer", or the level itself.
std::string role_name(std::string_view permission_level);

}  // namespace vantrel::commands
