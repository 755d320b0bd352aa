/*
 * Starts a transcript streamer in shared ownership, hands out its path sink and ends it with a
 * bounded wait. The capture setting arrives as plain text and is converted here, so callers need
 * no capture-mode type.
 */
#include "commands/code/launch_transcripts.hpp"

#include <future>
#include <utility>

#include "session/transcript_streamer.hpp"

namespace vantrel::commands::code {

std::shared_ptr<session::TranscriptStreamerHandle> spawn_launch_transcripts(
    runtime::Runtime& runtime, std::shared_ptr<services::ApiClient> api, const std::string& org_id,
    const std::string& service_session_id, const std::optional<std::string>& capture_mode) {
  return std::make_shared<session::TranscriptStreamerHandle>(session::TranscriptStreamerHandle::spawn(
      runtime, std::move(api), org_id, service_session_id, session::capture_mode_from_setting(capture_mode)));
}

session::TranscriptPathSink launch_transcript_paths(const session::TranscriptStreamerHandle& streamer) {
  return streamer.path_sink();
}

bool finish_launch_transcripts(session::TranscriptStreamerHandle& streamer, std::chrono::milliseconds limit) {
  // The limit bounds only the wait on finished(), which comes last; finalize() and release() run
  // before its time starts.
  streamer.finalize();
  streamer.release();
  return streamer.finished().wait_for(limit) == std::future_status::ready;
}

}  // namespace vantrel::commands::code
