#pragma once
// The transcript streamer of a launch behind a small interface: the streamer's header and the
// hook endpoint's name two different capture-mode types alike, so no file includes both.
//
//   std::shared_ptr<session::TranscriptStreamerHandle> streamer =
//       spawn_launch_transcripts(runtime, api, org_id, service_session_id, capture_mode_text);
//   parts.transcript_paths = launch_transcript_paths(streamer);
//   ...
//   finish_launch_transcripts(*streamer, std::chrono::seconds(5));

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "services/client/api_client.hpp"
#include "session/transcript_paths.hpp"

namespace vantrel::session {
class TranscriptStreamerHandle;
}

namespace vantrel::commands::code {

// Starts the streamer for the service session; the capture mode text "full" keeps everything,
// "minimal" no content, any other text or none the structured form.
std::shared_ptr<session::TranscriptStreamerHandle> spawn_launch_transcripts(
    runtime::Runtime& runtime, std::shared_ptr<services::ApiClient> api, const std::string& org_id,
    const std::string& service_session_id, const std::optional<std::string>& capture_mode);

// The sink through which hook handling hands the streamer the agent's transcripts.
session::TranscriptPathSink launch_transcript_paths(const session::TranscriptStreamerHandle& streamer);

// The last read and uploads; waits at most `limit`. Whether the streamer finished in time.
bool finish_launch_transcripts(session::TranscriptStreamerHandle& streamer, std::chrono::milliseconds limit);

}  // namespace vantrel::commands::code
