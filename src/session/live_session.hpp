#pragma once
// The sidecar's look for its agent's live session: find_live_session (session/agent_files.hpp)
// with the working directory the agent was started in. A record whose `cwd` does not name that
// directory (both resolved, so a link to it counts) is a miss like any other: it is not the
// record of the agent the sidecar started, and its transcript is another project's.

#include <cstdint>
#include <filesystem>

#include "session/agent_files.hpp"

namespace vantrel::session {

LiveSessionLookup find_live_session_in(const std::filesystem::path& cwd, std::uint32_t pid,
                                       const MainTranscriptSink& sink, const HomeLookup& home = process_home());

}  // namespace vantrel::session
