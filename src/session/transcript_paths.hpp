#pragma once
// Where hook handling hands the transcripts it has checked: the seam between the hook endpoint
// and the transcript streamer. Hook handling sends a main transcript for every Stop whose
// `transcript_path` passes validate_transcript_path, and a subagent transcript for every
// SubagentStop whose `agent_transcript_path` passes validate_agent_transcript_path; the streamer
// reads them. A sink answers false once the streamer has stopped (hook handling ignores that).
//
//   auto [paths, streamer_side] = runtime::unbounded_channel<session::TranscriptPathMessage>(rt);
//   parts.transcript_paths = session::transcript_path_sink(paths);

#include <filesystem>
#include <functional>
#include <string>

#include "runtime/unbounded_channel.hpp"

namespace vantrel::session {

struct TranscriptPathMessage {
  enum class Kind { main, subagent };
  Kind kind = Kind::main;
  std::filesystem::path path;  // as the check returned it
  std::string id;              // subagent: the Task call's tool-use id, else the agent id; main: empty

  bool operator==(const TranscriptPathMessage&) const = default;
};

using TranscriptPathSink = std::function<bool(TranscriptPathMessage)>;

// A sink that sends on an unbounded channel.
inline TranscriptPathSink transcript_path_sink(runtime::UnboundedSender<TranscriptPathMessage> sender) {
  return [sender = std::move(sender)](TranscriptPathMessage message) { return sender.send(std::move(message)); };
}

}  // namespace vantrel::session
